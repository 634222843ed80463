/*
 * Replaces the program's two box sinks with ones that append each text and caption to lists, and
 * hands out copies of those lists. The sinks hold no pointer to a recorder, so the lists and the
 * act are file-level, under one mutex. Two recorders alive at once would therefore share records,
 * and the later one would wipe the earlier one's.
 */
#include "BoxRecorder.h"

#include <mutex>
#include <utility>

#include "framework/Text.h"

namespace quorvel::winsupport {

namespace {

// Failure boxes may be shown from a port's listener thread.
std::mutex g_lock;
std::vector<std::wstring> g_boxes;
std::vector<std::wstring> g_boxCaptions;
std::vector<std::wstring> g_failures;
std::vector<std::wstring> g_failureCaptions;
CBoxRecorder::WhileShown g_whileShown;

std::vector<std::string> Narrow(const std::vector<std::wstring>& texts) {
  std::vector<std::string> narrow;
  for (const std::wstring& text : texts) narrow.push_back(framework::NarrowText(text));
  return narrow;
}

}  // namespace

CBoxRecorder::CBoxRecorder() {
  {
    // Emptied before the sinks go in: a box shown right after that must not be wiped.
    std::lock_guard<std::mutex> hold(g_lock);
    g_boxes.clear();
    g_boxCaptions.clear();
    g_failures.clear();
    g_failureCaptions.clear();
  }
  m_previousBox = framework::SetMessageBoxSink([](HWND, const std::wstring& text, const std::wstring& caption, UINT) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_boxes.push_back(text);
    g_boxCaptions.push_back(caption);
    // The caller carries on as if the operator had pressed OK.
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

// Takes no lock itself: WideBoxes locks, and the mutex is not recursive.
std::vector<std::string> CBoxRecorder::Boxes() const { return Narrow(WideBoxes()); }

std::vector<std::wstring> CBoxRecorder::WideBoxes() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_boxes;
}

std::vector<std::wstring> CBoxRecorder::WideBoxCaptions() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_boxCaptions;
}

std::vector<std::string> CBoxRecorder::Failures() const { return Narrow(WideFailures()); }

std::vector<std::wstring> CBoxRecorder::WideFailures() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_failures;
}

std::vector<std::string> CBoxRecorder::FailureCaptions() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return Narrow(g_failureCaptions);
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
void CBoxRecorder::RecordFailure(const wchar_t* text, const wchar_t* caption) {
  // A copy, so that SetWhileFailureShown can replace the stored act while this one runs. The box
  // is recorded first, so an act that calls Failures() already finds it there.
  WhileShown act;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_failures.emplace_back(text);
    g_failureCaptions.emplace_back(caption);
    act = g_whileShown;
  }
  if (act) act(framework::NarrowText(text));
}

}  // namespace quorvel::winsupport
