// What a failed call on the serial line means, decided in one place, and how it goes upward.
//
// A failure is reported once, with the name of the call, the error code read right after it
// and the port, to the sink the port's owner hands in (PortFailureSink): how the operator is
// told is the owner's business, so the port works, and is tested, without a window. Whether
// the line is lost is not read from the code (drivers report a pulled adapter with codes of
// their own, and some of those codes also come from devices that still work): after a failure
// the program did not cause itself, the device is asked whether it is still there (its status
// and its settings), and asked once more after a short pause when it does not answer. When it
// answers neither time, the line is lost; when it does, the failure passes and the listener
// carries on. The same operation failing LOST_AFTER_FAILURES times in a row with no success
// between, and a failure of the wait on the listener's own events (waiting again would fail
// again at once), lose the line too. Once lost, nothing more is reported and the line is no
// longer watched.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <variant>

// The port's and its listener's operations on the device, each counted on its own, and the
// steps around them that tests can make fail or stand in for.
enum class PortOp : std::size_t {
  Open,                // CreateFileA of the device; the caller tells the operator
  GetSettings,         // GetCommState while opening
  SetSettings,         // SetCommState while opening
  LineWait,            // WaitCommEvent
  LineWaitCompletion,  // GetOverlappedResult of a line-event wait that has ended
  EventWait,           // the wait on the listener's stop, line-event and send events
  Status,              // ClearCommError
  Mask,                // GetCommMask
  Read,                // ReadFile
  ReadCompletion,      // GetOverlappedResult of a read
  Write,               // WriteFile
  WriteCompletion,     // GetOverlappedResult of a write
  ProbeStatus,         // ClearCommError, asking whether the device still answers
  ProbeSettings,       // GetCommState, the same question
  EndLineWait,         // asking the driver to end a pending line-event wait; never shown
  CancelIo,            // asking the driver to end a pending read (CancelIoEx); never shown
  ListenerStart,       // starting the listener of a connection; the caller tells the operator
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

// True for the codes with which opening a port fails for a moment while its adapter is being
// plugged in again (the device is not yet there, or still held by the driver).
bool IsPassingOpenRefusal(DWORD code);

class CLineHealth {
 public:
  static constexpr unsigned LOST_AFTER_FAILURES = 3;

  enum class Verdict {
    Silent,          // the line is already lost: nothing more to show
    Show,            // show it; the line is still watched
    ShowAndLoseLine  // show it; the line is lost from now on
  };

  // A failure of `op`; `deviceAnswers`: the device answered when asked right after it.
  Verdict OnFailure(PortOp op, bool deviceAnswers);
  // The device no longer answers, with no failed operation before (a quiet line, a line-event
  // wait that ended with no event).
  Verdict OnDeviceGone();
  // A success of `op` ends its failures in a row. A read or a write that succeeds also ends the
  // probes' (the device moved data); a probe's own success ends nothing: a device that misses
  // every first probe and answers the second must still add up to a lost line.
  void OnSuccess(PortOp op);
  // The device answered a probe at the first asking: the probes' misses before it were
  // moments, and end (isolated misses hours apart never add up to a lost line).
  void OnProbeAnswered();
  // How many times `op` has failed since its count last ended.
  unsigned InARow(PortOp op) const { return m_failuresInARow[Index(op)]; }
  bool Lost() const { return m_bLost; }

 private:
  static std::size_t Index(PortOp op) { return static_cast<std::size_t>(op); }
  Verdict Lose();

  std::array<unsigned, static_cast<std::size_t>(PortOp::Count)> m_failuresInARow{};
  bool m_bLost = false;
};

// A failure as the port and its listener hand it upward: the step that failed, why, and on
// which port. The cause is the system's error code read right after the step, or, for a fault
// of the listener itself (the step "ListenerProc()"), its description in code page 936.
struct PortFailureReport {
  const char* operation;  // the step's name, a literal, for example "WriteFile()"
  std::variant<DWORD, std::string> cause;
  UINT port;
};

// Where the port and its listener hand their failures. Called on the thread that met the
// failure (the listener's own for the listener's), which waits for it to return: a receiver
// that shows a box holds that thread, and only that thread, until the box is dismissed. Never
// called while the port's lock is held, nor by a listener the port has given up on.
using PortFailureSink = std::function<void(const PortFailureReport& report)>;

// What a call hands the system, as a test's stand-in for the driver may see and change it.
struct PortCall {
  HANDLE device = nullptr;
  OVERLAPPED* record = nullptr;  // the operation's overlapped record, when it has one
  DWORD* events = nullptr;       // where a line-event wait reports the events that fired
  DCB* settings = nullptr;       // the line settings read or written
  const BYTE* bytes = nullptr;   // the bytes a write hands over
  DWORD count = 0;               // how many
  BYTE* into = nullptr;          // where a read puts what it reads
};

// Tests only: asked before each operation of the port and its listener; true when it has
// taken the call's place, with the call's outcome in `result` (ERROR_SUCCESS,
// ERROR_IO_PENDING, or the error the call fails with). The system is then not called.
using PortFaultFn = bool (*)(PortOp op, const PortCall& call, DWORD& result);
// Installs a fault function (null: none). Returns the previous one.
PortFaultFn SetPortFaultHook(PortFaultFn fault);
// True when a test takes the place of `op`, with its outcome in `result`.
bool InjectedFault(PortOp op, const PortCall& call, DWORD& result);

// Runs `call` (true on success) as operation `op`: ERROR_SUCCESS, or the error code read right
// after it (or the outcome a test gave in its place, without calling the system).
template <typename Call>
DWORD AttemptPortOp(PortOp op, const PortCall& args, Call call) {
  DWORD result = ERROR_SUCCESS;
  if (InjectedFault(op, args, result)) return result;
  return call() ? ERROR_SUCCESS : GetLastError();
}
