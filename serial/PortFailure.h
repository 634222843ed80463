// What a failed call on the serial line means, decided in one place.
//
// A failure is shown to the operator once, with the name of the call and the error code read
// right after it. Most failures are passing (a line error, a write that timed out) and the
// listener carries on. The line counts as lost when the code says the device has gone (a
// USB adapter pulled out, a pseudo-terminal closed), or when the same operation fails
// LOST_AFTER_FAILURES times in a row with no success between; from then on nothing more is
// shown and the line is no longer watched.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>

// The listener's operations on the device, each counted on its own.
enum class PortOp : std::size_t {
  LineWait,         // WaitCommEvent, and the wait on the listener's events
  Status,           // ClearCommError
  Mask,             // GetCommMask
  Read,             // ReadFile
  ReadCompletion,   // GetOverlappedResult of a read
  Write,            // WriteFile
  WriteCompletion,  // GetOverlappedResult of a write
  Count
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
  // Lost without a failure of its own (the listener's event wait failed).
  void MarkLost() { m_bLost = true; }
  bool Lost() const { return m_bLost; }
  // A new listener starts with a healthy line.
  void Reset();

 private:
  static std::size_t Index(PortOp op) { return static_cast<std::size_t>(op); }

  std::array<unsigned, static_cast<std::size_t>(PortOp::Count)> m_failuresInARow{};
  bool m_bLost = false;
};
