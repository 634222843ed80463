// Makes chosen operations of a port's listener (and the listener's start) fail with chosen
// error codes, for its lifetime: installs itself as the port's fault hook and restores the
// previous one. One at a time.
#pragma once

#include <windows.h>

#include <vector>

#include "serial/PortFailure.h"

namespace quorvel::winsupport {

class CFaultInjector {
 public:
  static constexpr int ALWAYS = -1;

  CFaultInjector();
  ~CFaultInjector();
  CFaultInjector(const CFaultInjector&) = delete;
  CFaultInjector& operator=(const CFaultInjector&) = delete;

  // The next `times` calls of `op` (ALWAYS: every call) fail with `code`; replaces the plan
  // for `op`, keeps those for other operations.
  void Fail(PortOp op, DWORD code, int times = 1);
  // Every call of `op` fails with `code` for `ms` milliseconds from the first of them on, by
  // the clock however many calls that is (a device that misses its answers for a moment);
  // replaces the plan for `op`.
  void FailFor(PortOp op, DWORD code, DWORD ms);
  void Clear();
  // How many failures were injected so far, in all or for one operation.
  int Injected() const;
  int Injected(PortOp op) const;
  // When each call of `op` was made (GetTickCount64), failed or not, since its plan was set.
  std::vector<ULONGLONG> CallTimes(PortOp op) const;

 private:
  static bool Inject(PortOp op, const PortCall& call, DWORD& result);

  PortFaultFn m_previous;
};

}  // namespace quorvel::winsupport
