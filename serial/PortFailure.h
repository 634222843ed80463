// What a failed call on the serial line means, decided in one place, and how it is shown.
//
// A failure is shown to the operator once, with the name of the call and the error code read
// right after it. Most failures are passing (a line error, a write that timed out) and the
// listener carries on. The line counts as lost when the code says the device has gone (a
// USB adapter pulled out, a pseudo-terminal closed), when the wait on the listener's own
// events fails (waiting again would fail again at once), or when the same operation fails
// LOST_AFTER_FAILURES times in a row with no success between; from then on nothing more is
// shown and the line is no longer watched.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <string>

// The listener's operations on the device, each counted on its own, and the steps around
// them that tests can make fail.
enum class PortOp : std::size_t {
  LineWait,         // WaitCommEvent
  EventWait,        // the wait on the listener's stop, line-event and send events
  Status,           // ClearCommError
  Mask,             // GetCommMask
  Read,             // ReadFile
  ReadCompletion,   // GetOverlappedResult of a read
  Write,            // WriteFile
  WriteCompletion,  // GetOverlappedResult of a write
  EndLineWait,      // asking the driver to end a pending line-event wait; never shown
  ListenerStart,    // starting the listener of a connection; the caller tells the operator
  Count
};

// One step of the listener as it is counted and shown.
struct PortStep {
  PortOp op;
  const char* operation;  // the name shown, for example "ReadFile()"
};

struct PortFailure {
  const char* operation;  // the name shown, for example "ReadFile()"
  DWORD code;             // GetLastError() right after the call
};

// True for the codes Windows (and Wine) give once the device behind a handle is gone.
bool IsLineGone(DWORD code);

class CLineHealth {
 public:
  static constexpr unsigned LOST_AFTER_FAILURES = 3;

  enum class Verdict {
    Silent,          // the line is already lost: nothing more to show
    Show,            // show it; the line is still watched
    ShowAndLoseLine  // show it; the line is lost from now on
  };

  Verdict OnFailure(PortOp op, DWORD code);
  void OnSuccess(PortOp op) { m_failuresInARow[Index(op)] = 0; }
  bool Lost() const { return m_bLost; }

 private:
  static std::size_t Index(PortOp op) { return static_cast<std::size_t>(op); }

  std::array<unsigned, static_cast<std::size_t>(PortOp::Count)> m_failuresInARow{};
  bool m_bLost = false;
};

// "WARNING:  <operation> Failed with the following error: \n<system text>\nPort: <port>\n".
std::string PortFailureText(const char* operation, DWORD error, UINT port);
// Shows the failure's text in the failure box (framework/FailureBox.h).
void ShowPortFailure(const PortFailure& failure, UINT port);

// Tests only: asked before each listener or write operation; a non-zero result makes that
// operation fail with this error code instead of calling the system.
using PortFaultFn = DWORD (*)(PortOp op);
// Installs a fault function (null: none). Returns the previous one.
PortFaultFn SetPortFaultHook(PortFaultFn fault);
// The error a test makes `op` fail with; ERROR_SUCCESS when none.
DWORD InjectedFault(PortOp op);

// Runs `call` (true on success) as operation `op`: ERROR_SUCCESS, or the error code read right
// after it (or the fault a test injected, without calling the system).
template <typename Call>
DWORD AttemptPortOp(PortOp op, Call call) {
  if (const DWORD injected = InjectedFault(op)) return injected;
  return call() ? ERROR_SUCCESS : GetLastError();
}
