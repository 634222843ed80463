/*
 * Runs template dialogs through one static dialog procedure, which finds the dialog's object and
 * passes messages to its handlers behind a failure barrier. DoModal and Create hand `this` over as
 * the creation parameter; WM_INITDIALOG binds it to the window, and later messages read it back
 * from the user slot until WM_NCDESTROY. Initialisation binds the controls through CControlBinder
 * and ends the dialog if one is missing. EndDialog records the result, then leaves the modal loop
 * or destroys the window.
 */
#include "framework/DialogEx.h"

#include <string>

#include "framework/FailureBox.h"
#include "framework/WinApp.h"

namespace framework {

void CControlBinder::Control(int id, CWnd& control) {
  HWND item = ::GetDlgItem(m_hDialog, id);
  // Binding goes on after a missing control, so that one report can name them all.
  if (item == nullptr) m_missingIds.push_back(id);
  control.Attach(item);
  m_boundIds.push_back(id);
}

CDialogEx::CDialogEx(UINT templateId, CWnd* parent) : m_nTemplateId(templateId), m_pParent(parent) {}

CDialogEx::~CDialogEx() {
  // The derived part is gone by now: messages sent by this call use CDialogEx's own map, not a
  // derived class's.
  if (IsAlive()) ::DestroyWindow(m_hWnd);
}

const MessageMapBase& CDialogEx::GetThisMessageMap() {
  using M = MessageMap<CDialogEx>;
  static const M map(&CWnd::GetThisMessageMap(), {
      M::OnCommand(BN_CLICKED, IDOK, &CDialogEx::OnOK),
      M::OnCommand(BN_CLICKED, IDCANCEL, &CDialogEx::OnCancel),
  });
  return map;
}

CDialogEx* CDialogEx::FromDialogHandle(HWND hwnd) {
  if (hwnd == nullptr || !::IsWindow(hwnd)) return nullptr;
  const auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(hwnd, DWLP_DLGPROC));
  // Sharing this procedure is what makes the cast of the user slot valid. Before WM_INITDIALOG the
  // slot is still null, and so is the answer.
  if (proc != &CDialogEx::DialogProc) return nullptr;
  return reinterpret_cast<CDialogEx*>(GetWindowLongPtrW(hwnd, DWLP_USER));
}

INT_PTR CDialogEx::DoModal() {
  if (m_hWnd != nullptr) return -1;
  // Set before the window exists, because EndDialog may be called during initialisation and
  // chooses its way out by this flag.
  m_bModal = true;
  const INT_PTR result = DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(m_nTemplateId),
                                         m_pParent ? m_pParent->GetSafeHwnd() : nullptr,
                                         &CDialogEx::DialogProc, reinterpret_cast<LPARAM>(this));
  m_bModal = false;
  return result;
}

bool CDialogEx::Create() {
  if (m_hWnd != nullptr) return false;
  m_bModal = false;
  m_nResult = 0;
  HWND hwnd = CreateDialogParamW(ModuleInstance(), MAKEINTRESOURCEW(m_nTemplateId),
                                 m_pParent ? m_pParent->GetSafeHwnd() : nullptr,
                                 &CDialogEx::DialogProc, reinterpret_cast<LPARAM>(this));
  // A dialog that ended during its initialisation (a fault) is gone already.
  return hwnd != nullptr && m_hWnd == hwnd;
}

void CDialogEx::EndDialog(INT_PTR result) {
  m_nResult = result;
  // Result and flag are set before the window goes, since DestroyWindow sends messages whose
  // handlers may ask for them.
  m_bEnded = true;
  if (m_hWnd == nullptr) return;
  if (m_bModal) {
    ::EndDialog(m_hWnd, result);
  } else {
    ::DestroyWindow(m_hWnd);
  }
}

BOOL CDialogEx::OnInitDialog() {
  CControlBinder binder(m_hWnd);
  DoDataExchange(binder);
  m_boundIds = binder.BoundIds();
  if (!binder.AllFound()) EndForMissingControls(binder.MissingIds());
  return TRUE;
}

void CDialogEx::EndForMissingControls(const std::vector<int>& missingIds) {
  const std::string what = "Dialog template " + std::to_string(m_nTemplateId);
  std::string error = "lacks control";
  // Ids 7 and 9 give "lacks control 7, 9".
  for (size_t i = 0; i < missingIds.size(); ++i) error += (i == 0 ? " " : ", ") + std::to_string(missingIds[i]);
  EndAndReportFault(what.c_str(), error.c_str());
}

LRESULT CDialogEx::DefaultProcessing(UINT, WPARAM, LPARAM) {
  // Calling DefDlgProc from inside the dialog procedure would re-enter it: mark the message
  // instead, and the dialog procedure answers FALSE so that the dialog manager handles it.
  if (m_pCurrent) m_pCurrent->passedOn = true;
  return 0;
}

INT_PTR CALLBACK CDialogEx::DialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) return reinterpret_cast<CDialogEx*>(lParam)->GuardedInit(hwnd);
  auto* self = reinterpret_cast<CDialogEx*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  // Messages sent before WM_INITDIALOG, such as WM_SETFONT, find no object yet.
  if (self == nullptr) return FALSE;
  const INT_PTR answer = self->GuardedDialogMessage(hwnd, msg, wParam, lParam);
  // The object is still used after its handlers have run, so none of them may delete it.
  if (msg == WM_NCDESTROY) self->ForgetWindow(hwnd, DWLP_USER);
  return answer;
}

INT_PTR CDialogEx::GuardedInit(HWND hwnd) noexcept {
  // Bound first, so that messages sent while OnInitDialog runs find the object. Clearing m_bEnded
  // lets the same object run again.
  BindWindow(hwnd, DWLP_USER);
  m_bEnded = false;
  try {
    return OnInitDialog();
  } catch (...) {
    EndAfterFailure(hwnd, WM_INITDIALOG);
    return FALSE;
  }
}

// After a failure the message goes to the dialog manager's own handling.
INT_PTR CDialogEx::GuardedDialogMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
  try {
    return HandleMessage(msg, wParam, lParam);
  } catch (...) {
    EndAfterFailure(hwnd, msg);
    return FALSE;
  }
}

INT_PTR CDialogEx::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  bool handled = DispatchToMap(msg, wParam, lParam, &result);
  if (!handled && msg == WM_COMMAND) handled = RouteCommandToApp(wParam, lParam);
  if (!handled) return FALSE;
  switch (msg) {
    // These messages answer through the dialog procedure's own value.
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
      return static_cast<INT_PTR>(result);
    default:
      // For other messages the return value only says "handled", and the result travels in
      // DWLP_MSGRESULT: a handler's 5 is stored there and TRUE returned.
      SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
      return TRUE;
  }
}

}  // namespace framework
