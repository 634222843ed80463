#include "SerialTestSupport.h"

namespace {

// The failure box may be shown from the listener thread.
std::mutex g_boxLock;
std::vector<std::string> g_boxTexts;
std::vector<std::string> g_boxCaptions;

}  // namespace

CFailureBoxRecorder::CFailureBoxRecorder() {
  std::lock_guard<std::mutex> hold(g_boxLock);
  g_boxTexts.clear();
  g_boxCaptions.clear();
  m_previous = CSerialPort::SetFailureBox(&CFailureBoxRecorder::Record);
}

CFailureBoxRecorder::~CFailureBoxRecorder() { CSerialPort::SetFailureBox(m_previous); }

std::vector<std::string> CFailureBoxRecorder::Texts() const {
  std::lock_guard<std::mutex> hold(g_boxLock);
  return g_boxTexts;
}

std::vector<std::string> CFailureBoxRecorder::Captions() const {
  std::lock_guard<std::mutex> hold(g_boxLock);
  return g_boxCaptions;
}

void CFailureBoxRecorder::Record(const char* text, const char* caption) {
  std::lock_guard<std::mutex> hold(g_boxLock);
  g_boxTexts.emplace_back(text);
  g_boxCaptions.emplace_back(caption);
}
