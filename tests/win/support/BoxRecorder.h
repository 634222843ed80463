// Records, for its lifetime, every box the program would show, instead of showing it: the
// application's message boxes (framework::AppMessageBox) and the failure boxes
// (framework/FailureBox.h), which other threads show too. The previous ways of showing come
// back when it ends. One at a time: each starts with nothing recorded. The boxes' texts are
// recorded wide, as the program hands them to the system; the narrow views give them in code
// page 936, for comparing with res/texts.h.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "framework/FailureBox.h"
#include "framework/WinApp.h"

namespace quorvel::winsupport {

class CBoxRecorder {
 public:
  CBoxRecorder();
  ~CBoxRecorder();
  CBoxRecorder(const CBoxRecorder&) = delete;
  CBoxRecorder& operator=(const CBoxRecorder&) = delete;

  // Texts of the application's message boxes, in the order shown.
  std::vector<std::string> Boxes() const;
  std::vector<std::wstring> WideBoxes() const;
  std::vector<std::wstring> WideBoxCaptions() const;
  // Texts and captions of the failure boxes, in the order shown.
  std::vector<std::string> Failures() const;
  std::vector<std::string> FailureCaptions() const;
  std::vector<std::wstring> WideFailures() const;
  std::size_t FailureCount() const { return Failures().size(); }
  // Forgets the failures recorded so far (for a test that expects them in stages).
  void ClearFailures();
  // What happens while a failure box is up, once it has been recorded: `act` runs on the
  // thread that shows the box, with the box's text, as the operator (and the box's own
  // message loop) would act while a real box is on screen, or a test looks at the window
  // meanwhile. Empty: nothing (the default).
  using WhileShown = std::function<void(const std::string& text)>;
  void SetWhileFailureShown(WhileShown act);

 private:
  static void RecordFailure(const wchar_t* text, const wchar_t* caption);

  framework::MessageBoxSink m_previousBox;
  framework::FailureBoxSink m_previousFailureBox;
};

}  // namespace quorvel::winsupport
