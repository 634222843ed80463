// The program's main dialog driven as the operator drives it, from the test's own thread:
// clicks as the buttons' own notifications, and what the operator reads back (a control's
// text, the report pane). Header only and free of the test framework, so that a benchmark
// drives the dialog the same way a test does.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "app/QuorvelDlg.h"

namespace quorvel::winsupport {

// A click as the button notifies its dialog, sent: handled before this returns (a start's wait
// for its acknowledgement included).
inline void Click(HWND dialog, int id) {
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
// A click that waits in the queue until a message loop (the dialog's, a start's wait, a box's)
// takes it.
inline void PostClick(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The main dialog in this process, created modelessly by the user of this class (m_dlg), and
// the operator's doings on it. Every call but the dialog's own needs the dialog made.
class CDialogDriver {
 public:
  void Click(int id) { winsupport::Click(m_dlg->GetSafeHwnd(), id); }
  void PostClick(int id) { winsupport::PostClick(m_dlg->GetSafeHwnd(), id); }
  HWND Item(int id) const { return m_dlg->GetDlgItem(id); }
  // A control's text as its window holds it (the texts of ours are short).
  std::string Text(int id) const {
    char text[64] = {};
    GetWindowTextA(Item(id), text, sizeof text);
    return text;
  }
  // The report pane of the status bar: what the operator is told last.
  std::string Report() const { return m_dlg->StatusBar().GetPaneText(CQuorvelDlg::REPORT_PANE); }

 protected:
  std::optional<CQuorvelDlg> m_dlg;
};

}  // namespace quorvel::winsupport
