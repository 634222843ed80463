#include "BoxRecorder.h"

#include <mutex>
#include <utility>

namespace quorvel::winsupport {

namespace {

// Failure boxes may be shown from a port's listener thread.
std::mutex g_lock;
std::vector<std::string> g_boxes;
std::vector<std::string> g_failures;
std::vector<std::string> g_failureCaptions;
CBoxRecorder::WhileShown g_whileShown;

}  // namespace

CBoxRecorder::CBoxRecorder() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_boxes.clear();
    g_failures.clear();
    g_failureCaptions.clear();
  }
  m_previousBox = framework::SetMessageBoxSink([](HWND, const std::string& text, const std::string&, UINT) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_boxes.push_back(text);
    return IDOK;
  });
  m_previousFailureBox = framework::SetFailureBoxSink(&CBoxRecorder::RecordFailure);
}

CBoxRecorder::~CBoxRecorder() {
  framework::SetFailureBoxSink(m_previousFailureBox);
  framework::SetMessageBoxSink(m_previousBox);
  std::lock_guard<std::mutex> hold(g_lock);
  g_whileShown = nullptr;
}

std::vector<std::string> CBoxRecorder::Boxes() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_boxes;
}

std::vector<std::string> CBoxRecorder::Failures() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_failures;
}

std::vector<std::string> CBoxRecorder::FailureCaptions() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_failureCaptions;
}

void CBoxRecorder::ClearFailures() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_failures.clear();
  g_failureCaptions.clear();
}

void CBoxRecorder::SetWhileFailureShown(WhileShown act) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_whileShown = std::move(act);
}

// The act runs outside the lock: it may talk to a window whose thread records boxes too.
void CBoxRecorder::RecordFailure(const char* text, const char* caption) {
  WhileShown act;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_failures.emplace_back(text);
    g_failureCaptions.emplace_back(caption);
    act = g_whileShown;
  }
  if (act) act(text);
}

}  // namespace quorvel::winsupport
