#include "serial/OverlappedCall.h"

void COverlappedCall::Finish(PortOp completion, DWORD boundMs, OnStop onStop) {
  if (m_startCode != ERROR_IO_PENDING) return;
  m_bWaited = true;
  const PortCall call{m_line.device, m_io.Record(), nullptr, nullptr};
  m_completionCode = AttemptPortOp(completion, call, [&] { return AwaitCompletion(boundMs, onStop); });
}

// Waits for the pending operation within its bound, and until a stop is asked for when that
// ends the wait. One that outlasts the bound is cancelled; one that outlasts that too is left to
// the system: its record can no longer be used. Only the result is read under the lock, each
// look of the settle on its own: another thread wanting the lock meanwhile waits for one call,
// not for the settle's pauses.
bool COverlappedCall::AwaitCompletion(DWORD boundMs, OnStop onStop) {
  const HANDLE ends[] = {m_io.Event(), m_line.stopEvent};
  const DWORD endCount = onStop == OnStop::EndsWait ? 2 : 1;
  if (WaitForMultipleObjects(endCount, ends, FALSE, boundMs) != WAIT_OBJECT_0) {
    const PortCall call{m_line.device, m_io.Record(), nullptr, nullptr};
    AttemptPortOp(PortOp::CancelIo, call, [&] { return CancelIoEx(m_line.device, m_io.Record()); });
    if (WaitForSingleObject(m_io.Event(), IO_CANCEL_END_MS) != WAIT_OBJECT_0) {
      m_bStuck = true;
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
  const DWORD code = SettledOutcome([&] {
    framework::CLock lock(m_line.lock);
    return GetOverlappedResult(m_line.device, m_io.Record(), &m_transferred, FALSE) ? ERROR_SUCCESS : GetLastError();
  });
  SetLastError(code);
  return code == ERROR_SUCCESS;
}
