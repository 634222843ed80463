/*
 * Judges when failed port calls add up to a lost line, and lets an installed function stand in for
 * a call's outcome. Failures are counted per step, and once the line is lost it stays lost and
 * further failures are silent.
 */
#include "serial/PortFailure.h"

#include <atomic>

namespace {

std::atomic<PortFaultFn> g_fault{nullptr};

// A failure of the wait on the listener's own events comes back at once however often it is
// tried: it is lost at the first.
bool IsLasting(PortOp op) { return op == PortOp::EventWait; }

bool IsTransfer(PortOp op) {
  return op == PortOp::Read || op == PortOp::ReadCompletion || op == PortOp::Write || op == PortOp::WriteCompletion;
}

bool IsProbe(PortOp op) { return op == PortOp::ProbeStatus || op == PortOp::ProbeSettings; }

}  // namespace

// 433 is ERROR_NO_SUCH_DEVICE, which MinGW's headers lack.
bool IsPassingOpenRefusal(DWORD code) {
  constexpr DWORD NO_SUCH_DEVICE = 433;
  return code == ERROR_ACCESS_DENIED || code == ERROR_FILE_NOT_FOUND || code == NO_SUCH_DEVICE;
}

CLineHealth::Verdict CLineHealth::OnFailure(PortOp op, bool deviceAnswers) {
  if (m_bLost) return Verdict::Silent;
  const unsigned inARow = ++m_failuresInARow[Index(op)];
  // The current failure is already counted, so the one that reaches LOST_AFTER_FAILURES loses the
  // line itself.
  if (!deviceAnswers || IsLasting(op) || inARow >= LOST_AFTER_FAILURES) return Lose();
  return Verdict::Show;
}

void CLineHealth::OnSuccess(PortOp op) {
  // A single successful probe call clears nothing, not even its own count. The probe counts
  // restart only on a successful transfer step or through OnProbeAnswered.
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

// Returns the previous hook, so a caller can put it back afterwards.
PortFaultFn SetPortFaultHook(PortFaultFn fault) { return g_fault.exchange(fault); }

bool InjectedFault(PortOp op, const PortCall& call, DWORD& result) {
  // Loaded once, so a hook swapped out by another thread between the test and the call cannot turn
  // into a null call.
  const PortFaultFn fault = g_fault.load();
  return fault && fault(op, call, result);
}
