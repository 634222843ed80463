#include "serial/PortFailure.h"

#include <atomic>
#include <string>

#include "framework/FailureBox.h"
#include "framework/Text.h"

namespace {

std::atomic<PortFaultFn> g_fault{nullptr};

// A failure of the wait on the listener's own events comes back at once however often it is
// tried: it is lost at the first.
bool IsLasting(PortOp op) { return op == PortOp::EventWait; }

bool IsTransfer(PortOp op) {
  return op == PortOp::Read || op == PortOp::ReadCompletion || op == PortOp::Write || op == PortOp::WriteCompletion;
}

bool IsProbe(PortOp op) { return op == PortOp::ProbeStatus || op == PortOp::ProbeSettings; }

std::wstring FailureText(const char* operation, const wchar_t* description, UINT port) {
  return framework::FailureText(framework::WideText(operation), description, L"Port: " + std::to_wstring(port));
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

void CLineHealth::OnSuccess(PortOp op) {
  if (IsProbe(op)) return;
  m_failuresInARow[Index(op)] = 0;
  if (!IsTransfer(op)) return;
  m_failuresInARow[Index(PortOp::ProbeStatus)] = 0;
  m_failuresInARow[Index(PortOp::ProbeSettings)] = 0;
}

CLineHealth::Verdict CLineHealth::OnDeviceGone() { return m_bLost ? Verdict::Silent : Lose(); }

CLineHealth::Verdict CLineHealth::Lose() {
  m_bLost = true;
  return Verdict::ShowAndLoseLine;
}

std::wstring PortFailureText(const char* operation, DWORD error, UINT port) {
  wchar_t* systemText = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  FormatMessageW(flags, nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&systemText), 0, nullptr);
  std::wstring text = FailureText(operation, systemText ? systemText : L"", port);
  if (systemText) LocalFree(systemText);
  return text;
}

std::wstring ListenerFaultText(const char* description, UINT port) {
  return FailureText("ListenerProc()", framework::WideText(description).c_str(), port);
}

void ShowPortFailure(const PortFailure& failure, UINT port) {
  framework::FailureBox(PortFailureText(failure.operation, failure.code, port).c_str());
}

PortFaultFn SetPortFaultHook(PortFaultFn fault) { return g_fault.exchange(fault); }

bool InjectedFault(PortOp op, const PortCall& call, DWORD& result) {
  const PortFaultFn fault = g_fault.load();
  return fault && fault(op, call, result);
}
