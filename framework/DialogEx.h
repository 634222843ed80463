// CDialogEx: a dialog built from a template in the module's resources.
//
// The dialog is a Unicode window (DialogBoxParamW, CreateDialogParamW): the template's texts
// reach it as written and every message's text is wide, whatever the system's code page.
// DoModal runs it modally (DialogBoxParamW) and returns the value given to EndDialog; Create
// makes it modeless (used by tests and for embedding), and EndDialog then destroys it. The
// object is reached through the dialog's DWLP_USER slot, set at WM_INITDIALOG and cleared at
// WM_NCDESTROY. Initialisation first binds the controls the derived class names in
// DoDataExchange (id -> member wrapper, in the order given), then runs OnInitDialog. A control
// the template lacks is a fault of the program: the dialog ends with IDABORT, then the fault
// is reported (debug output and the failure box, naming the ids). A fault ends a dialog with
// IDABORT too (the failure barrier, Wnd.h); one during initialisation fails a modeless Create.
// A modal dialog that has been ended stays a window until its run regains control: IsRunning
// tells that it is over already.
// IDOK and IDCANCEL end the dialog by default; Escape and the close box send IDCANCEL.
// Messages no handler takes (or that a handler passes on with Default()) go back to the
// dialog manager; commands the dialog does not take are offered to the application object.
#pragma once

#include <windows.h>

#include <vector>

#include "framework/Wnd.h"

namespace framework {

// The control binding step: attaches each named control to its member wrapper.
class CControlBinder {
 public:
  explicit CControlBinder(HWND dialog) : m_hDialog(dialog) {}
  // Attaches control `id` of the dialog to `control`; a missing control is remembered.
  void Control(int id, CWnd& control);
  bool AllFound() const { return m_missingIds.empty(); }
  const std::vector<int>& BoundIds() const { return m_boundIds; }
  const std::vector<int>& MissingIds() const { return m_missingIds; }

 private:
  HWND m_hDialog;
  std::vector<int> m_boundIds;
  std::vector<int> m_missingIds;
};

class CDialogEx : public CWnd {
 public:
  explicit CDialogEx(UINT templateId, CWnd* parent = nullptr);
  ~CDialogEx() override;

  static const MessageMapBase& GetThisMessageMap();
  const MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  // The dialog object of `hwnd` when it is one of ours; null otherwise.
  static CDialogEx* FromDialogHandle(HWND hwnd);

  // Runs the dialog modally; the EndDialog value, or -1 when it could not be created.
  INT_PTR DoModal();
  // Creates the dialog modelessly; the caller's message loop drives it.
  bool Create();
  // Ends the dialog with `result` (modal: leaves the modal loop; modeless: destroys it).
  void EndDialog(INT_PTR result);
  // The dialog is there and has not been ended: false from EndDialog on, although a modal
  // dialog stays a (hidden) window until the handler that ended it returns. Whatever is done
  // on the operator's behalf stops once this is false.
  bool IsRunning() const { return IsAlive() && !m_bEnded; }
  bool IsModal() const { return m_bModal; }
  // The value given to EndDialog (for modeless use); 0 until then.
  INT_PTR Result() const { return m_nResult; }
  // The control ids in the order the last binding step attached them.
  const std::vector<int>& BoundControlIds() const { return m_boundIds; }

 protected:
  // Binds the controls; derived classes call the base first. TRUE lets the system set focus.
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CControlBinder& /*binder*/) {}
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

  // Default processing in a dialog is the dialog manager's, after the dialog procedure.
  LRESULT DefaultProcessing(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // A fault ends the dialog's run, and with it the program.
  void EndForFault() override { EndDialog(IDABORT); }

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  // WM_INITDIALOG and every later message, behind the failure barrier (Wnd.h).
  INT_PTR GuardedInit(HWND hwnd) noexcept;
  INT_PTR GuardedDialogMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) noexcept;
  INT_PTR HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  void EndForMissingControls(const std::vector<int>& missingIds);

  UINT m_nTemplateId;
  CWnd* m_pParent;
  bool m_bModal = false;
  bool m_bEnded = false;
  INT_PTR m_nResult = 0;
  std::vector<int> m_boundIds;
};

}  // namespace framework
