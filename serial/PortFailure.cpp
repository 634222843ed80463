#include "serial/PortFailure.h"

#include <atomic>
#include <cstdio>

#include "framework/FailureBox.h"

namespace {

constexpr const char* FAILURE_TEMPLATE = "WARNING:  %s Failed with the following error: \n%s\nPort: %d\n";

std::atomic<PortFaultFn> g_fault{nullptr};

// A failure of the wait on the listener's own events comes back at once however often it is
// tried: it is lost at the first.
bool IsLasting(PortOp op) { return op == PortOp::EventWait; }

std::string FailureText(const char* operation, const char* description, UINT port) {
  const int size = std::snprintf(nullptr, 0, FAILURE_TEMPLATE, operation, description, static_cast<int>(port));
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, FAILURE_TEMPLATE, operation, description, static_cast<int>(port));
  return text;
}

}  // namespace

// 433 is ERROR_NO_SUCH_DEVICE, which MinGW's headers lack.
bool IsPassingOpenRefusal(DWORD code) {
  constexpr DWORD NO_SUCH_DEVICE = 433;
  return code == ERROR_ACCESS_DENIED || code == ERROR_FILE_NOT_FOUND || code == NO_SUCH_DEVICE;
}

CLineHealth::Verdict CLineHealth::OnFailure(PortOp op, bool deviceAnswers) {
  if (m_bLost) return Verdict::Silent;
  const unsigned inARow = ++m_failuresInARow[Index(op)];
  if (!deviceAnswers || IsLasting(op) || inARow >= LOST_AFTER_FAILURES) return Lose();
  return Verdict::Show;
}

CLineHealth::Verdict CLineHealth::OnDeviceGone() { return m_bLost ? Verdict::Silent : Lose(); }

CLineHealth::Verdict CLineHealth::Lose() {
  m_bLost = true;
  return Verdict::ShowAndLoseLine;
}

std::string PortFailureText(const char* operation, DWORD error, UINT port) {
  char* systemText = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  FormatMessageA(flags, nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<char*>(&systemText), 0, nullptr);
  std::string text = FailureText(operation, systemText ? systemText : "", port);
  if (systemText) LocalFree(systemText);
  return text;
}

std::string ListenerFaultText(const char* description, UINT port) {
  return FailureText("ListenerProc()", description, port);
}

void ShowPortFailure(const PortFailure& failure, UINT port) {
  framework::FailureBox(PortFailureText(failure.operation, failure.code, port).c_str());
}

PortFaultFn SetPortFaultHook(PortFaultFn fault) { return g_fault.exchange(fault); }

bool InjectedFault(PortOp op, const PortCall& call, DWORD& result) {
  const PortFaultFn fault = g_fault.load();
  return fault && fault(op, call, result);
}
