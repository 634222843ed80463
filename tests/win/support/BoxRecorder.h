// Records, for its lifetime, every box the program would show, instead of showing it: the
// application's message boxes (framework::AppMessageBox) and the failure boxes
// (framework/FailureBox.h), which other threads show too. The previous ways of showing come
// back when it ends. One at a time: each starts with nothing recorded.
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
  // Texts and captions of the failure boxes, in the order shown.
  std::vector<std::string> Failures() const;
  std::vector<std::string> FailureCaptions() const;
  std::size_t FailureCount() const { return Failures().size(); }
  // Forgets the failures recorded so far (for a test that expects them in stages).
  void ClearFailures();
  // Runs `observer` with each failure's text while that failure box would be on screen, on
  // the thread that shows it (for a test that looks at the window meanwhile).
  void SetFailureObserver(std::function<void(const std::string& text)> observer);

 private:
  static void RecordFailure(const char* text, const char* caption);

  framework::MessageBoxSink m_previousBox;
  framework::FailureBoxSink m_previousFailureBox;
};

}  // namespace quorvel::winsupport
