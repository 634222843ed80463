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

}  // namespace

bool IsLineGone(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:         // the device node has gone
    case ERROR_ACCESS_DENIED:          // Windows' answer on a handle to an unplugged USB adapter
    case ERROR_INVALID_HANDLE:         // the handle no longer refers to a device
    case ERROR_NOT_READY:              // Wine, every call once the pty's other side has closed
    case ERROR_BAD_COMMAND:            // the driver no longer knows the device
    case ERROR_GEN_FAILURE:            // a device that stopped answering its driver
    case ERROR_DEV_NOT_EXIST:          // "no longer available"
    case ERROR_BROKEN_PIPE:            // Wine, a read once the pty's other side has closed
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}

CLineHealth::Verdict CLineHealth::OnFailure(PortOp op, DWORD code) {
  if (m_bLost) return Verdict::Silent;
  const unsigned inARow = ++m_failuresInARow[Index(op)];
  if (IsLineGone(code) || IsLasting(op) || inARow >= LOST_AFTER_FAILURES) {
    m_bLost = true;
    return Verdict::ShowAndLoseLine;
  }
  return Verdict::Show;
}

std::string PortFailureText(const char* operation, DWORD error, UINT port) {
  char* systemText = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  FormatMessageA(flags, nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<char*>(&systemText), 0, nullptr);
  const char* shown = systemText ? systemText : "";
  const int size = std::snprintf(nullptr, 0, FAILURE_TEMPLATE, operation, shown, static_cast<int>(port));
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, FAILURE_TEMPLATE, operation, shown, static_cast<int>(port));
  if (systemText) LocalFree(systemText);
  return text;
}

void ShowPortFailure(const PortFailure& failure, UINT port) {
  framework::FailureBox(PortFailureText(failure.operation, failure.code, port).c_str());
}

PortFaultFn SetPortFaultHook(PortFaultFn fault) { return g_fault.exchange(fault); }

bool InjectedFault(PortOp op, const PortCall& call, DWORD& result) {
  const PortFaultFn fault = g_fault.load();
  return fault && fault(op, call, result);
}
