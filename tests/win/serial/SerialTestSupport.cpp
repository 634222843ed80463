/*
 * Records the failure boxes a serial port reports and makes chosen port calls fail, through hooks
 * installed with CSerialPort's setters. Each constructor keeps the hook it replaces and its
 * destructor puts it back, so nested objects must end in reverse order. The hooks are handed no
 * object, so what they record and the fault plan are file-wide, one mutex for each group.
 */
#include "SerialTestSupport.h"

namespace {

// The failure box may be shown from the listener thread.
std::mutex g_boxLock;
std::vector<std::string> g_boxTexts;
std::vector<std::string> g_boxCaptions;

// The fault plan is read from the listener thread.
std::mutex g_faultLock;
PortOp g_faultOp = PortOp::Count;
DWORD g_faultCode = 0;
int g_faultsLeft = 0;
int g_faultsInjected = 0;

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

CFaultInjector::CFaultInjector() {
  Clear();
  m_previous = CSerialPort::SetFaultHook(&CFaultInjector::Inject);
}

CFaultInjector::~CFaultInjector() {
  CSerialPort::SetFaultHook(m_previous);
  Clear();
}

void CFaultInjector::Fail(PortOp op, DWORD code, int times) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  // A new plan replaces the old one, while the count of injected faults runs on until Clear.
  g_faultOp = op;
  g_faultCode = code;
  g_faultsLeft = times;
}

void CFaultInjector::Clear() {
  std::lock_guard<std::mutex> hold(g_faultLock);
  g_faultOp = PortOp::Count;
  g_faultsLeft = 0;
  g_faultsInjected = 0;
}

int CFaultInjector::Injected() const {
  std::lock_guard<std::mutex> hold(g_faultLock);
  return g_faultsInjected;
}

DWORD CFaultInjector::Inject(PortOp op) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  // A negative count is not used up: Fail(op, code, -1) lasts until the plan is replaced or
  // cleared. With 2, two calls fail and the third gets 0.
  if (op != g_faultOp || g_faultsLeft == 0) return 0;
  if (g_faultsLeft > 0) --g_faultsLeft;
  ++g_faultsInjected;
  return g_faultCode;
}
