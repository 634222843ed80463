#include "serial/PortFailure.h"

#include <atomic>
#include <string>

#include "framework/FailureBox.h"
#include "framework/Text.h"
#include "res/texts.h"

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

std::wstring SystemErrorText(DWORD error, DWORD language) {
  wchar_t* systemText = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD length =
      FormatMessageW(flags, nullptr, error, language, reinterpret_cast<wchar_t*>(&systemText), 0, nullptr);
  std::wstring text = length != 0 && systemText ? std::wstring(systemText, length) : std::wstring();
  if (systemText) LocalFree(systemText);
  return text;
}

// The system's text for `error` in the user's language; where it has none there, in whichever
// language it has one (language 0: neutral, the thread's, the user's, the system's, US English);
// where it has none at all (a driver's own code), the code itself, so that the operator always
// has something to report.
std::wstring ErrorDescription(DWORD error) {
  std::wstring text = SystemErrorText(error, LANG_USER_DEFAULT);
  if (text.empty()) text = SystemErrorText(error, 0);
  if (text.empty()) text = framework::WideFormat(quorvel::texts::SYSTEM_ERROR_NO_TEXT_FORMAT, error, error);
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

void CLineHealth::OnSuccess(PortOp op) {
  if (IsProbe(op)) return;
  m_failuresInARow[Index(op)] = 0;
  if (!IsTransfer(op)) return;
  m_failuresInARow[Index(PortOp::ProbeStatus)] = 0;
  m_failuresInARow[Index(PortOp::ProbeSettings)] = 0;
}

void CLineHealth::OnProbeAnswered() {
  m_failuresInARow[Index(PortOp::ProbeStatus)] = 0;
  m_failuresInARow[Index(PortOp::ProbeSettings)] = 0;
}

CLineHealth::Verdict CLineHealth::OnDeviceGone() { return m_bLost ? Verdict::Silent : Lose(); }

CLineHealth::Verdict CLineHealth::Lose() {
  m_bLost = true;
  return Verdict::ShowAndLoseLine;
}

std::wstring PortFailureText(const char* operation, DWORD error, UINT port) {
  return FailureText(operation, ErrorDescription(error).c_str(), port);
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
