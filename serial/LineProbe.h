// CLineProbe: how the listener asks whether its line's device is still there. A failed call
// alone does not say so (the program may have asked for something the driver refuses), and a
// device can miss one answer and still be there: it counts as gone only when it fails to answer
// twice, a short pause apart.
#pragma once

#include <windows.h>

#include <optional>

#include "framework/Handle.h"
#include "serial/PortFailure.h"

class CLineProbe {
 public:
  // The pause before a failed probe of the device is tried again: one failed answer alone
  // does not lose the line.
  static constexpr DWORD RETRY_MS = 200;

  // The call that failed: which step it counts as, and the failure to show.
  struct Failure {
    PortOp op;
    PortFailure failure;
  };

  // `lock` is taken around the calls on `device`; `stopEvent` cuts the pause short.
  CLineProbe(framework::CCriticalSection& lock, HANDLE device, HANDLE stopEvent)
      : m_lock(lock), m_hDevice(device), m_hStopEvent(stopEvent) {}

  // One probe: the first call that fails, or none while the device is there.
  std::optional<Failure> Once() const;
  // A failure only when a second probe, after the pause, fails too (the first failure then).
  std::optional<Failure> Twice() const;
  // The second probe after `first` failed; a stop request during the pause gives `first`.
  std::optional<Failure> Again(const Failure& first) const;

 private:
  framework::CCriticalSection& m_lock;
  const HANDLE m_hDevice;
  const HANDLE m_hStopEvent;
};
