// The main dialog at the display's scaling: the template scales itself (dialog units); what
// the program places and draws itself (the pressure screen, the banner's picture, the status
// bar and its panes) follows the DPI the window is shown at, and a new one when Windows moves
// the window to a screen of another scaling.
#include "app/QuorvelDlg.h"

#include "framework/Dpi.h"
#include "res/resource.h"

namespace {

constexpr UINT kReadyPaneId = 60;
constexpr UINT kReportPaneId = 61;
// At 96 dpi; scaled to the window's DPI like every size the program places itself.
constexpr int kReadyPaneWidth = 100;

}  // namespace

RECT CQuorvelDlg::ScreenPlace() const {
  RECT place{0, 0, 0, 0};
  if (HWND frame = GetDlgItem(IDC_SCREEN_FRAME)) {
    ::GetWindowRect(frame, &place);
    ScreenToClient(&place);
  }
  return place;
}

// The bar along the bottom of the client area as it is now; the ready pane at its width for
// `dpi`, the report pane the rest. Resizing the window alone changes nothing; a new DPI places
// the bar again.
void CQuorvelDlg::PlaceStatusBar(int dpi) {
  framework::RepositionBars(*this);
  RECT bar{};
  m_wndStatus.GetClientRect(&bar);
  const int ready = framework::ScaleForDpi(kReadyPaneWidth, dpi);
  m_wndStatus.SetPaneInfo(READY_PANE, kReadyPaneId, framework::PANE_NORMAL, ready);
  m_wndStatus.SetPaneInfo(REPORT_PANE, kReportPaneId, framework::PANE_NORMAL, bar.right - bar.left - ready);
}

// Per-monitor v2 (Windows 10 1703 on; the manifest asks for nothing else that sends this): the
// window has been moved to a screen of another scaling. The dialog manager's own handling comes
// first: it scales the template's controls and font to the new DPI (wParam: the same DPI in
// both words). Then the window takes the rectangle Windows suggests (lParam), and what the
// dialog manager knows nothing of follows the template: the pressure screen over its
// placeholder's new place, drawn at the new DPI; the banner at the new size; the status bar
// along the new bottom edge, its panes at their widths for the new DPI.
LRESULT CQuorvelDlg::OnDpiChanged(WPARAM dpi, LPARAM suggestedRect) {
  const LRESULT result = Default();
  const RECT& suggested = *reinterpret_cast<const RECT*>(suggestedRect);
  ::SetWindowPos(m_hWnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  const RECT place = ScreenPlace();
  if (HWND screen = m_screen.GetSafeHwnd()) {
    ::MoveWindow(screen, place.left, place.top, place.right - place.left, place.bottom - place.top, TRUE);
  }
  m_screen.SetDpi(HIWORD(dpi));
  m_banner.Fit(m_hWnd, HIWORD(dpi));
  // The bar takes its height from its font, which may have changed with the DPI: it measures
  // itself again before it is placed.
  m_wndStatus.SendMessageA(WM_SIZE, 0, 0);
  PlaceStatusBar(HIWORD(dpi));
  return result;
}
