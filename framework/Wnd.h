// CWnd: a window object over an HWND, with per-class message maps.
//
// Windows of our own class (registered once with CS_DBLCLKS, as a Unicode class, so that every
// text a message carries is wide) reach their C++ object through
// the window's user data (GWLP_USERDATA), set at WM_NCCREATE and cleared at WM_NCDESTROY.
// Messages go through the object's message map chain; what no handler takes, or what a
// handler passes on with Default(), gets the window's default processing (DefWindowProcW for
// our windows). A CWnd can also hold a window of a system class (a control it created, such
// as a status bar) or one it merely refers to (Attach): it sees no messages of those.
// A window the wrapper created is destroyed by the wrapper's destructor if still alive.
//
// Every window of ours, whatever its kind, also names its object in a window property, so that
// the object of any of them is found without knowing what kind of window it is.
//
// Texts: a window's text is given and read in the program's own code page, 936
// (framework/Text.h), and reaches Windows as UTF-16, whatever the system's code page.
//
// Failure barrier: nothing a handler throws may unwind through the system's frames. Both
// window procedures (ours and the dialogs') catch it and end the window's top-level window
// first (a dialog ends its run, any other ends the message loop), so that nothing more is done
// on the faulted window's behalf while the operator reads why; then they show it in the failure
// box, naming the message. A top-level window shows one such box however often its handlers
// fail (a fault that repeats on every received byte would otherwise stack boxes without end).
// A fault while the window is being created fails the creation. The program then ends the
// ordinary way: the dialog's run returns and its objects (the serial port among them) are
// destroyed.
#pragma once

#include <windows.h>

#include <string>

#include "framework/MessageMap.h"

namespace framework {

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override;

  static const MessageMapBase& GetThisMessageMap();
  const MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  // The object of one of our own windows (or dialogs); null for any other window.
  static CWnd* FromHandlePermanent(HWND hwnd);

  HWND GetSafeHwnd() const { return m_hWnd; }
  bool IsAlive() const { return m_hWnd != nullptr && ::IsWindow(m_hWnd); }

  // A child window of our own class over `rect` (parent's client coordinates) with control
  // id `id`. False when the window could not be created (or WM_CREATE failed it).
  bool Create(const char* title, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  bool DestroyWindow();

  // Refers to a window this object does not own (controls of a dialog); Detach lets go.
  void Attach(HWND hwnd);
  HWND Detach();

  void Invalidate(bool erase = true) { InvalidateRect(nullptr, erase); }
  void InvalidateRect(const RECT* rect, bool erase = true);
  void UpdateWindow();
  void GetClientRect(RECT* rect) const;
  void GetWindowRect(RECT* rect) const;
  void ScreenToClient(RECT* rect) const;
  bool EnableWindow(bool enable = true);
  bool IsWindowEnabled() const;
  // The window's text, given and read in code page 936 (framework/Text.h). (Not named after
  // SetWindowText: <windows.h> makes that name a macro for the narrow call.)
  void SetText(const char* text);
  std::string GetText() const;
  // The window's text as Windows holds it.
  std::wstring GetWideText() const;
  HWND GetDlgItem(int id) const;
  int GetDlgCtrlID() const;
  LRESULT SendMessageA(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

 protected:
  // Default processing of the message being handled (for handlers that pass it on).
  LRESULT Default();
  // What default processing means for this kind of window.
  virtual LRESULT DefaultProcessing(UINT msg, WPARAM wParam, LPARAM lParam);
  // Called once the window is gone and m_hWnd is cleared.
  virtual void PostNcDestroy() {}
  // How a fault ends this window when it is the top-level window of the fault: here the
  // message loop ends; a dialog ends its run instead.
  virtual void EndForFault();

  // Base handling of WM_CREATE and WM_DESTROY for derived maps: default processing.
  int OnCreate(CREATESTRUCTW* cs);
  void OnDestroy();

  // Creates a window of a system class (for example a common control) that this object owns.
  bool CreateOwnedWindow(const wchar_t* className, const char* title, DWORD style, const RECT& rect,
                         HWND parent, UINT id);

  // Runs the map chain under the current-message record. True when a handler took the
  // message and did not pass it on; `result` then holds its value.
  bool DispatchToMap(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

  // The barrier's action, called from inside a catch block: ends the top-level window of
  // `hwnd` (which was handling `msg`), then shows what was thrown, once for that window.
  void EndAfterFailure(HWND hwnd, UINT msg) noexcept;
  // Ends this window for a fault of the program (EndForFault), then shows the fault in the
  // failure box: "<what> Failed with the following error: <error>", and that the program
  // ends. Once: a window that has ended for a fault shows no further one.
  void EndAndReportFault(const char* what, const char* error) noexcept;

  // The window `hwnd` is this object's from now on (WM_NCCREATE, WM_INITDIALOG); `slot` is
  // where its window procedure finds the object.
  void BindWindow(HWND hwnd, int slot);
  // The window is gone (WM_NCDESTROY): the object lets go of it.
  void ForgetWindow(HWND hwnd, int slot);

  struct CurrentMessage {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    bool passedOn;
  };

  HWND m_hWnd = nullptr;
  bool m_bOwnsWindow = false;
  // The message being handled, for Default(); null outside a handler.
  CurrentMessage* m_pCurrent = nullptr;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static ATOM RegisterOurClass();
  // Our window's handling of one message behind the failure barrier.
  LRESULT GuardedWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) noexcept;

  bool m_bEndedForFault = false;
};

// The one module whose resources and classes we use (the executable).
HINSTANCE ModuleInstance();

}  // namespace framework
