/*
 * Keeps a list of panes beside a Windows status bar control and sends it to the control as right
 * edges after a change. Pane text is not kept here: it is written to the control and read back
 * from it. The placement style travels as a window property from Create to RepositionBars, which
 * works on child handles and needs no CStatusBar object. Create comes before SetIndicators:
 * without a window the panes are stored, but ApplyParts sends nothing.
 */
#include "framework/StatusBar.h"

#include <commctrl.h>

#include <cwchar>

#include "framework/Text.h"

namespace framework {

namespace {

constexpr const char* kBarStyleProp = BAR_STYLE_PROP;
constexpr int kDefaultPaneWidth = 100;

// The property goes with the bar: removed while the bar is destroyed, however that happens
// (its owner's destructor or its parent's destruction).
LRESULT CALLBACK RemovePropOnDestroy(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR /*data*/) {
  // WM_NCDESTROY is the last message a window gets, so nothing needs the property or this subclass
  // afterwards. The message still goes on to the control's own procedure.
  if (msg == WM_NCDESTROY) {
    ::RemovePropA(hwnd, kBarStyleProp);
    ::RemoveWindowSubclass(hwnd, &RemovePropOnDestroy, id);
  }
  return ::DefSubclassProc(hwnd, msg, wParam, lParam);
}

int WindowHeight(HWND hwnd) {
  RECT rect{};
  ::GetWindowRect(hwnd, &rect);
  return rect.bottom - rect.top;
}

}  // namespace

bool CStatusBar::Create(CWnd* parent, DWORD style, UINT id) {
  if (parent == nullptr) return false;
  // For example, WS_CHILD | WS_VISIBLE | BAR_ALIGN_BOTTOM is 0x50008000: 0x50000000 goes to the
  // window, 0x8000 is kept as the placement.
  const DWORD windowStyle = style & 0xFFFF0000u;
  m_dwBarStyle = style & 0x0000FFFFu;
  // The control picks its own height from its font; RepositionBars places it.
  if (!CreateOwnedWindow(STATUSCLASSNAMEW, "", windowStyle, RECT{0, 0, 0, 0},
                         parent->GetSafeHwnd(), id)) {
    return false;
  }
  // Subclassed before the property is set, so the property is not there without the code that
  // removes it.
  if (!::SetWindowSubclass(m_hWnd, &RemovePropOnDestroy, 0, 0)) return false;
  SetPropA(m_hWnd, kBarStyleProp, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(m_dwBarStyle)));
  return true;
}

bool CStatusBar::SetIndicators(const UINT* ids, int count) {
  m_panes.clear();
  for (int i = 0; i < count; ++i) m_panes.push_back({ids[i], PANE_NORMAL, kDefaultPaneWidth});
  return ApplyParts();
}

void CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width) {
  if (index < 0 || index >= GetCount()) return;
  m_panes[static_cast<size_t>(index)] = {id, style, width};
  ApplyParts();
}

void CStatusBar::GetPaneInfo(int index, UINT& id, UINT& style, int& width) const {
  if (index < 0 || index >= GetCount()) {
    id = 0, style = 0, width = 0;
    return;
  }
  const Pane& pane = m_panes[static_cast<size_t>(index)];
  id = pane.id, style = pane.style, width = pane.width;
}

bool CStatusBar::SetPaneText(int index, const char* text) {
  if (index < 0 || index >= GetCount() || m_hWnd == nullptr) return false;
  // The converted string is a temporary that lives to the end of this statement, and SendMessageW
  // returns only once the control has handled the text, so the pointer stays good for the call.
  return ::SendMessageW(m_hWnd, SB_SETTEXTW, static_cast<WPARAM>(index),
                        reinterpret_cast<LPARAM>(WideText(text).c_str())) != FALSE;
}

std::string CStatusBar::GetPaneText(int index) const { return NarrowText(GetPaneWideText(index)); }

std::wstring CStatusBar::GetPaneWideText(int index) const {
  if (index < 0 || index >= GetCount() || m_hWnd == nullptr) return {};
  const LRESULT info = ::SendMessageW(m_hWnd, SB_GETTEXTLENGTHW, static_cast<WPARAM>(index), 0);
  // The low word is the length without the terminating null, hence one more: "Ready" reports 5,
  // gets a buffer of 6 and is cut back to 5 below.
  std::wstring text(LOWORD(info) + 1u, L'\0');
  ::SendMessageW(m_hWnd, SB_GETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(std::wcslen(text.c_str()));
  return text;
}

std::vector<int> CStatusBar::PartEdges() const {
  std::vector<int> edges(m_panes.size(), 0);
  if (m_hWnd == nullptr || edges.empty()) return edges;
  const LRESULT n = ::SendMessageW(m_hWnd, SB_GETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
  edges.resize(static_cast<size_t>(n));
  return edges;
}

bool CStatusBar::ApplyParts() {
  if (m_hWnd == nullptr || m_panes.empty()) return false;
  // The control wants right edges: each pane ends where the widths so far add up.
  std::vector<int> edges;
  // Three panes of the default width give the edges 100, 200 and 300.
  int right = 0;
  for (const Pane& pane : m_panes) {
    right += pane.width;
    edges.push_back(right);
  }
  return ::SendMessageW(m_hWnd, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data())) != FALSE;
}

void RepositionBars(CWnd& parent) {
  RECT client{};
  parent.GetClientRect(&client);
  for (HWND child = GetWindow(parent.GetSafeHwnd(), GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    const auto id = static_cast<UINT>(GetDlgCtrlID(child));
    if (id < CONTROL_BAR_FIRST || id > CONTROL_BAR_LAST) continue;
    const auto barStyle = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(GetPropA(child, kBarStyleProp)));
    // A child without the property reads as style 0 and is skipped here, even when its id is in
    // the bar range.
    if ((barStyle & BAR_ALIGN_BOTTOM) == 0) continue;
    const int height = WindowHeight(child);
    SetWindowPos(child, nullptr, client.left, client.bottom - height, client.right - client.left,
                 height, SWP_NOZORDER | SWP_NOACTIVATE);
    // The next bar is stacked above this one: with a client bottom of 400 and two bars 20 high,
    // the first takes 380 to 400, the second 360 to 380.
    client.bottom -= height;
  }
}

}  // namespace framework
