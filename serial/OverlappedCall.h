// COverlappedCall: one overlapped call on a line's device (a read, a write), started under the
// line's lock and waited for without it, within a bound, and its outcome settled.
//
// Why it settles: on some systems an ended operation's event is set before its outcome has
// landed in the record (seen once under a loaded Wine running the 32-bit program). Asked at that
// moment, the record still reads "incomplete" for an operation that is in fact over, and taking
// that answer as it stands would count a good read or write as failed, which may lose the line.
// So an outcome that reads "incomplete" once the operation has ended is asked again, every
// millisecond for a short while (IO_SETTLE_MS), before it counts; each look holds the lock on its
// own, so that nobody waits for the pauses between.
#pragma once

#include <windows.h>

#include "framework/Handle.h"
#include "serial/PortFailure.h"

// How long an ended operation whose record still reads "incomplete" is looked at again; past
// this bound the operation counts as failed.
constexpr DWORD IO_SETTLE_MS = 50;
// How long a cancelled operation is given to end before it is left to the system.
constexpr DWORD IO_CANCEL_END_MS = 250;

// Asks `outcome` (an ended operation's result: an error code) again, every millisecond within
// IO_SETTLE_MS, while it reads ERROR_IO_INCOMPLETE; its last answer.
template <typename Outcome>
DWORD SettledOutcome(Outcome outcome) {
  const ULONGLONG since = GetTickCount64();
  for (;;) {
    const DWORD code = outcome();
    if (code != ERROR_IO_INCOMPLETE || GetTickCount64() - since >= IO_SETTLE_MS) return code;
    Sleep(1);
  }
}

class COverlappedCall {
 public:
  // What the call runs on: the device, the lock held around every call on it, and the event of
  // a stop request, which ends a wait that allows it.
  struct Line {
    HANDLE device;
    framework::CCriticalSection& lock;
    HANDLE stopEvent;
  };
  // Whether a stop request ends the wait for the completion.
  enum class OnStop { EndsWait, KeepsWaiting };

  COverlappedCall(const Line& line, framework::COverlappedIo& io) : m_line(line), m_io(io) {}
  COverlappedCall(const COverlappedCall&) = delete;
  COverlappedCall& operator=(const COverlappedCall&) = delete;

  // Starts the operation as step `start` (`startCall(record, transferred)`, true on success;
  // `call` as a test's stand-in sees it). The caller holds the line's lock.
  template <typename StartCall>
  void Start(PortOp start, StartCall startCall, PortCall call = {});
  // When the start went pending, waits for its completion as step `completion`, without the
  // lock, within `boundMs`.
  void Finish(PortOp completion, DWORD boundMs, OnStop onStop);
  // Counts the steps through `check(step, code)` (true on success): a start that went pending
  // succeeded, and its completion then decides; one that did not decides alone. True when the
  // operation succeeded.
  template <typename Check>
  bool Settle(const PortStep& start, const PortStep& completion, Check check) const;

  framework::COverlappedIo& Io() { return m_io; }
  DWORD Transferred() const { return m_transferred; }
  // True when the operation went pending, so its completion decided.
  bool Waited() const { return m_bWaited; }
  // True when it did not end even when cancelled: its record is the system's from now on.
  bool Stuck() const { return m_bStuck; }

 private:
  bool AwaitCompletion(DWORD boundMs, OnStop onStop);

  Line m_line;
  framework::COverlappedIo& m_io;
  DWORD m_startCode = ERROR_SUCCESS;
  bool m_bWaited = false;
  DWORD m_completionCode = ERROR_SUCCESS;
  DWORD m_transferred = 0;
  bool m_bStuck = false;
};

template <typename StartCall>
void COverlappedCall::Start(PortOp start, StartCall startCall, PortCall call) {
  m_io.Rewind();
  call.device = m_line.device;
  call.record = m_io.Record();
  m_startCode = AttemptPortOp(start, call, [&] { return startCall(m_io.Record(), m_transferred); });
}

template <typename Check>
bool COverlappedCall::Settle(const PortStep& start, const PortStep& completion, Check check) const {
  if (!m_bWaited) return check(start, m_startCode);
  check(start, ERROR_SUCCESS);
  return check(completion, m_completionCode);
}
