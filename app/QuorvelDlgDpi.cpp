// The main dialog at the display's scaling: the template scales itself (dialog units); what
// the program places and draws itself (the pressure screen, the banner's picture) follows the
// DPI the window is shown at, and a new one when Windows moves the window to a screen of
// another scaling.
#include "app/QuorvelDlg.h"

#include "res/resource.h"

RECT CQuorvelDlg::ScreenPlace() const {
  RECT place{0, 0, 0, 0};
  if (HWND frame = GetDlgItem(IDC_SCREEN_FRAME)) {
    ::GetWindowRect(frame, &place);
    ScreenToClient(&place);
  }
  return place;
}

// Per-monitor awareness (Windows 8.1 on): the window has been moved to a screen of another
// scaling. It takes the rectangle Windows suggests (lParam), and the pressure screen draws at
// the new DPI (wParam: the same DPI in both words) over its placeholder's new place, the banner
// at the new size. The message then goes on to the dialog manager's own handling.
LRESULT CQuorvelDlg::OnDpiChanged(WPARAM dpi, LPARAM suggestedRect) {
  const RECT& suggested = *reinterpret_cast<const RECT*>(suggestedRect);
  ::SetWindowPos(m_hWnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT place = ScreenPlace();
  if (HWND screen = m_screen.GetSafeHwnd()) {
    ::MoveWindow(screen, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
  }
  m_screen.SetDpi(HIWORD(dpi));
  m_banner.Fit(m_hWnd, HIWORD(dpi));
  return Default();
}
