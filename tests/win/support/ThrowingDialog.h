// The main dialog with one more handler, which throws: what the failure barrier is tested with
// (one box naming the message, the run ended, the dialog's port released as ever).
#pragma once

#include <windows.h>

#include <stdexcept>

#include "app/QuorvelDlg.h"
#include "framework/MessageMap.h"

namespace quorvel::winsupport {

// Posted or sent to the dialog, it makes the handler throw; the failure box names it 0x8001.
constexpr UINT WM_FAILING = WM_APP + 1;

class CThrowingDialog : public CQuorvelDlg {
 public:
  static const framework::MessageMapBase& GetThisMessageMap() {
    using M = framework::MessageMap<CThrowingDialog>;
    static const M map(&CQuorvelDlg::GetThisMessageMap(), {M::OnMessage(WM_FAILING, &CThrowingDialog::OnFailing)});
    return map;
  }
  const framework::MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

 private:
  void OnFailing() { throw std::runtime_error("handler failed"); }
};

}  // namespace quorvel::winsupport
