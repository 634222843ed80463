#include "framework/Wnd.h"

#include "framework/FailureBox.h"
#include "framework/Text.h"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

namespace framework {

namespace {
constexpr wchar_t kWindowClassName[] = L"QuorvelWnd";
// The window property every window of ours names its object in.
constexpr char kObjectProperty[] = "QuorvelWndObject";
// The message loop's end after a failure in a window that belongs to no dialog of ours.
constexpr int FAILURE_EXIT_CODE = 1;
}

HINSTANCE ModuleInstance() { return GetModuleHandleA(nullptr); }

const MessageMapBase& CCmdTarget::GetThisMessageMap() {
  static const MessageMap<CCmdTarget> map(nullptr, {});
  return map;
}

const MessageMapBase& CWnd::GetThisMessageMap() {
  static const MessageMap<CWnd> map(&CCmdTarget::GetThisMessageMap(), {});
  return map;
}

CWnd::~CWnd() {
  if (m_bOwnsWindow && IsAlive()) {
    // By now only this base part is left: the window's last messages get plain default
    // processing. Derived classes that handle WM_DESTROY destroy in their own destructor.
    ::DestroyWindow(m_hWnd);
  }
  m_hWnd = nullptr;
}

ATOM CWnd::RegisterOurClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &CWnd::WindowProc;
    wc.hInstance = ModuleInstance();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kWindowClassName;
    return RegisterClassExW(&wc);
  }();
  return atom;
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  if (hwnd == nullptr || !::IsWindow(hwnd)) return nullptr;
  return static_cast<CWnd*>(GetPropA(hwnd, kObjectProperty));
}

bool CWnd::Create(const char* title, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
  if (m_hWnd != nullptr || RegisterOurClass() == 0) return false;
  HWND parentHwnd = parent ? parent->m_hWnd : nullptr;
  // WM_NCCREATE stores `this` in the window's user data and sets m_hWnd.
  HWND hwnd = CreateWindowExW(0, kWindowClassName, WideText(title).c_str(), style, rect.left, rect.top,
                              rect.right - rect.left, rect.bottom - rect.top, parentHwnd,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), ModuleInstance(),
                              this);
  if (hwnd == nullptr) return false;
  m_bOwnsWindow = true;
  return true;
}

bool CWnd::CreateOwnedWindow(const wchar_t* className, const char* title, DWORD style,
                             const RECT& rect, HWND parent, UINT id) {
  if (m_hWnd != nullptr) return false;
  m_hWnd = CreateWindowExW(0, className, WideText(title).c_str(), style, rect.left, rect.top,
                           rect.right - rect.left, rect.bottom - rect.top, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), ModuleInstance(),
                           nullptr);
  m_bOwnsWindow = m_hWnd != nullptr;
  return m_bOwnsWindow;
}

bool CWnd::DestroyWindow() {
  if (!IsAlive()) return false;
  HWND hwnd = m_hWnd;
  const bool destroyed = ::DestroyWindow(hwnd) != FALSE;
  if (destroyed && m_hWnd == hwnd) m_hWnd = nullptr;  // a system window sends us nothing
  return destroyed;
}

void CWnd::Attach(HWND hwnd) {
  m_hWnd = hwnd;
  m_bOwnsWindow = false;
}

HWND CWnd::Detach() {
  m_bOwnsWindow = false;
  return std::exchange(m_hWnd, nullptr);
}

LRESULT CALLBACK CWnd::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    static_cast<CWnd*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams)->BindWindow(hwnd, GWLP_USERDATA);
  }
  auto* self = reinterpret_cast<CWnd*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  const LRESULT result = self->GuardedWindowMessage(hwnd, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) self->ForgetWindow(hwnd, GWLP_USERDATA);
  return result;
}

// After a failure a window being created is not created (a half-built window must not live
// on); any other message gets the system's default processing.
LRESULT CWnd::GuardedWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
  try {
    LRESULT result = 0;
    if (DispatchToMap(msg, wParam, lParam, &result)) return result;
    return DefaultProcessing(msg, wParam, lParam);
  } catch (...) {
    EndAfterFailure(hwnd, msg);
    if (msg == WM_NCCREATE) return FALSE;
    if (msg == WM_CREATE) return -1;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

void CWnd::BindWindow(HWND hwnd, int slot) {
  m_hWnd = hwnd;
  m_bEndedForFault = false;
  SetWindowLongPtrW(hwnd, slot, reinterpret_cast<LONG_PTR>(this));
  SetPropA(hwnd, kObjectProperty, this);
}

void CWnd::ForgetWindow(HWND hwnd, int slot) {
  RemovePropA(hwnd, kObjectProperty);
  SetWindowLongPtrW(hwnd, slot, 0);
  m_hWnd = nullptr;
  PostNcDestroy();
}

bool CWnd::DispatchToMap(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  CurrentMessage current{msg, wParam, lParam, false};
  // Handlers may pump messages (nested dispatch), and one may throw: the outer record comes
  // back either way.
  struct Restore {
    CurrentMessage*& slot;
    CurrentMessage* outer;
    ~Restore() { slot = outer; }
  } restore{m_pCurrent, std::exchange(m_pCurrent, &current)};
  const bool handled = OnWndMsg(msg, wParam, lParam, result);
  return handled && !current.passedOn;
}

void CWnd::EndAfterFailure(HWND hwnd, UINT msg) noexcept {
  char detail[256] = "an exception of unknown type";
  try {
    throw;
  } catch (const std::exception& e) {
    std::snprintf(detail, sizeof detail, "%s", e.what());
  } catch (...) {
  }
  char what[32];
  std::snprintf(what, sizeof what, "Window message 0x%04X", msg);
  // A window being created may have no object behind its top-level window yet.
  CWnd* top = FromHandlePermanent(GetAncestor(hwnd, GA_ROOT));
  (top != nullptr ? top : this)->EndAndReportFault(what, detail);
}

void CWnd::EndAndReportFault(const char* what, const char* error) noexcept {
  if (m_bEndedForFault) return;
  m_bEndedForFault = true;
  // First the end, then the box: the box keeps the thread until the operator answers it, and
  // meanwhile the faulted window must neither take clicks nor do anything on its own.
  EndForFault();
  ReportProgramFault(what, error);
}

void CWnd::EndForFault() { PostQuitMessage(FAILURE_EXIT_CODE); }

LRESULT CWnd::Default() {
  if (m_pCurrent == nullptr) return 0;
  return DefaultProcessing(m_pCurrent->msg, m_pCurrent->wParam, m_pCurrent->lParam);
}

LRESULT CWnd::DefaultProcessing(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

int CWnd::OnCreate(CREATESTRUCTW*) { return Default() == -1 ? -1 : 0; }

void CWnd::OnDestroy() { Default(); }

void CWnd::InvalidateRect(const RECT* rect, bool erase) {
  if (m_hWnd) ::InvalidateRect(m_hWnd, rect, erase ? TRUE : FALSE);
}

void CWnd::UpdateWindow() {
  if (m_hWnd) ::UpdateWindow(m_hWnd);
}

void CWnd::GetClientRect(RECT* rect) const {
  *rect = RECT{};
  if (m_hWnd) ::GetClientRect(m_hWnd, rect);
}

void CWnd::GetWindowRect(RECT* rect) const {
  *rect = RECT{};
  if (m_hWnd) ::GetWindowRect(m_hWnd, rect);
}

void CWnd::ScreenToClient(RECT* rect) const {
  MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(rect), 2);
}

bool CWnd::EnableWindow(bool enable) {
  return ::EnableWindow(m_hWnd, enable ? TRUE : FALSE) != FALSE;
}

bool CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd) != FALSE; }

void CWnd::SetText(const char* text) { ::SetWindowTextW(m_hWnd, WideText(text).c_str()); }

std::string CWnd::GetText() const { return NarrowText(GetWideText()); }

std::wstring CWnd::GetWideText() const {
  const int length = ::GetWindowTextLengthW(m_hWnd);
  if (length <= 0) return {};
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
  const int copied = ::GetWindowTextW(m_hWnd, buffer.data(), length + 1);
  return std::wstring(buffer.data(), static_cast<size_t>(copied > 0 ? copied : 0));
}

HWND CWnd::GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }

LRESULT CWnd::SendMessageA(UINT msg, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageA(m_hWnd, msg, wParam, lParam);
}

}  // namespace framework
