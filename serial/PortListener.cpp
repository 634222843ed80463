#include "serial/PortListener.h"

#include "serial/PortMessages.h"

namespace {

// How long a pending line-event wait is given to end, for each of the two ways of asking.
constexpr DWORD LINE_WAIT_END_MS = 250;

constexpr PortStep LINE_WAIT{PortOp::LineWait, "WaitCommEvent()"};
// The wait on the listener's events is shown as the line-event wait it serves.
constexpr PortStep EVENT_WAIT{PortOp::EventWait, "WaitCommEvent()"};
constexpr PortStep STATUS{PortOp::Status, "ClearCommError()"};
constexpr PortStep MASK{PortOp::Mask, "GetCommMask()"};
constexpr PortStep READ{PortOp::Read, "ReadFile()"};
constexpr PortStep READ_COMPLETION{PortOp::ReadCompletion, "GetOverlappedResults() in ReadFile()"};
constexpr PortStep WRITE{PortOp::Write, "WriteFile()"};
constexpr PortStep WRITE_COMPLETION{PortOp::WriteCompletion, "GetOverlappedResults() in WriteFile()"};

}  // namespace

CPortListener::CPortListener(const Line& line) : m_line(line) {
  m_waitSet[static_cast<DWORD>(Slot::Stop)] = line.stopEvent;
  m_waitSet[static_cast<DWORD>(Slot::LineEvent)] = m_pLineWait->io.Event();
  m_waitSet[static_cast<DWORD>(Slot::Send)] = line.sendEvent;
}

// The device is closed by now, which ends any wait on it; a wait the driver still holds keeps
// its record: it is left to the system rather than freed under it.
CPortListener::~CPortListener() {
  if (m_lineWait == LineWait::Abandoned &&
      WaitForSingleObject(m_pLineWait->io.Event(), LINE_WAIT_END_MS) != WAIT_OBJECT_0) {
    static_cast<void>(m_pLineWait.release());
  }
}

bool CPortListener::Start() {
  if (m_pThread || !m_pLineWait->io || !m_writeIo) return false;
  m_pThread = framework::BeginWorkerThread(&CPortListener::ListenerProc, this);
  return m_pThread != nullptr;
}

bool CPortListener::Alive() const {
  if (m_bListening.load()) return true;
  // Started but not yet running: its thread still has to see the stop request.
  return m_pThread && WaitForSingleObject(m_pThread->Handle(), 0) == WAIT_TIMEOUT;
}

UINT CPortListener::ListenerProc(void* param) {
  static_cast<CPortListener*>(param)->Run();
  // The listener may be gone already: nothing of it is touched from here on.
  framework::EndWorkerThread(EXIT_CODE);
}

void CPortListener::Run() {
  m_bListening = true;
  if (m_line.device) PurgeComm(m_line.device, PURGE_ALL);
  for (;;) {
    ArmLineEventWait();
    const std::optional<Slot> woken = WaitForWork();
    if (!woken || *woken == Slot::Stop) break;
    if (*woken == Slot::LineEvent) {
      m_lineWait = LineWait::Idle;
      OnLineEvent();
    } else {
      FlushSend();
    }
  }
  // Nothing may refer to the wait's record once this thread has gone.
  EndLineWait();
  m_bListening = false;  // last touch of the listener: the UI thread may destroy it now
}

// Starts the overlapped line-event wait unless one is outstanding. A wait that completes at
// once with nothing received is started again at once; one that fails is tried again, so a
// passing failure does not leave the line unwatched (a lasting one loses the line).
void CPortListener::ArmLineEventWait() {
  LineWaitRecord& wait = *m_pLineWait;
  while (m_lineWait == LineWait::Idle && !m_lineHealth.Lost() && !StopRequested()) {
    const DWORD code = AttemptPortOp(PortOp::LineWait, {m_line.device, wait.io.Record(), &wait.firedEvents, nullptr},
                                     [&] { return WaitCommEvent(m_line.device, &wait.firedEvents, wait.io.Record()); });
    // 87: a wait is already outstanding on the device; it will signal the line event.
    const bool pending = code == ERROR_IO_PENDING || code == ERROR_INVALID_PARAMETER;
    if (!Check(LINE_WAIT, pending ? ERROR_SUCCESS : code)) continue;
    if (pending) {
      m_lineWait = LineWait::Pending;
      return;
    }
    COMSTAT status = {};
    if (ReadLineStatus(status) && status.cbInQue > 0) return;  // the line event is set
  }
}

// Once the line is lost, only stop and send are watched.
CPortListener::Watched CPortListener::WatchedSlots() const {
  Watched watched{};
  for (const Slot slot : {Slot::Stop, Slot::LineEvent, Slot::Send}) {
    if (slot == Slot::LineEvent && m_lineHealth.Lost()) continue;
    watched.slots[watched.count] = slot;
    watched.handles[watched.count++] = m_waitSet[static_cast<DWORD>(slot)];
  }
  return watched;
}

// Waiting again would fail again at once: a failure here loses the line and ends the listener.
std::optional<CPortListener::Slot> CPortListener::WaitForWork() {
  const Watched watched = WatchedSlots();
  DWORD result = WAIT_FAILED;
  const DWORD code = AttemptPortOp(PortOp::EventWait, {}, [&] {
    result = WaitForMultipleObjects(watched.count, watched.handles, FALSE, INFINITE);
    if (result < WAIT_OBJECT_0 + watched.count) return true;
    if (result != WAIT_FAILED) SetLastError(ERROR_INVALID_HANDLE);  // an event closed under us
    return false;
  });
  if (!Check(EVENT_WAIT, code)) return std::nullopt;
  return watched.slots[result - WAIT_OBJECT_0];
}

// The device's mask is the configured one, not the events that fired: with this program's
// mask every line event gives WM_PORT_RXFLAG and then a drain.
void CPortListener::OnLineEvent() {
  // The wait's own outcome is not looked at.
  LineWaitRecord& wait = *m_pLineWait;
  DWORD unused = 0;
  AttemptPortOp(PortOp::LineWaitCompletion, {m_line.device, wait.io.Record(), &wait.firedEvents, nullptr},
                [&] { return GetOverlappedResult(m_line.device, wait.io.Record(), &unused, FALSE); });
  DWORD mask = 0;
  if (!Check(MASK, AttemptPortOp(PortOp::Mask, {m_line.device}, [&] { return GetCommMask(m_line.device, &mask); }))) {
    return;
  }
  static constexpr struct {
    DWORD event;
    UINT message;
  } NOTICES[] = {{EV_CTS, WM_PORT_CTS},
                 {EV_RXFLAG, WM_PORT_RXFLAG},
                 {EV_BREAK, WM_PORT_BREAK},
                 {EV_ERR, WM_PORT_LINEERR},
                 {EV_RING, WM_PORT_RING}};
  for (const auto& notice : NOTICES) {
    if (mask & notice.event) Notify(notice.message, 0);
  }
  if (mask & EV_RXCHAR) DrainInput();
}

// A stop request ends the drain early: while the module floods the line, the queue would
// never run empty and the listener would never get back to its wait.
void CPortListener::DrainInput() {
  COMSTAT status = {};
  if (!ReadLineStatus(status)) return;
  while (status.cbInQue > 0 && !StopRequested() && !m_lineHealth.Lost()) {
    BYTE byte = 0;
    if (ReadOneByte(byte)) Notify(WM_PORT_RXBYTE, byte);
    if (!ReadLineStatus(status)) return;
  }
}

// A lost line takes no more writes: the frame is dropped, as a failed write's would be.
void CPortListener::FlushSend() {
  ResetEvent(m_line.sendEvent);
  if (m_lineHealth.Lost()) return;
  framework::CLock lock(m_line.lock);
  PurgeComm(m_line.device, PURGE_ALL);
  const IoOutcome outcome = RunOverlapped(m_writeIo, PortOp::Write, PortOp::WriteCompletion,
                                          [&](OVERLAPPED* record, DWORD& /*transferred*/) {
                                            return WriteFile(m_line.device, m_line.sendBuffer, m_line.sendLength,
                                                             nullptr, record);
                                          });
  lock.Unlock();  // shown outside the lock, so the UI thread can still queue while the box is up
  Settle(WRITE, WRITE_COMPLETION, outcome);
}

bool CPortListener::ReadLineStatus(COMSTAT& status) {
  DWORD errors = 0;
  framework::CLock lock(m_line.lock);
  const DWORD code =
      AttemptPortOp(PortOp::Status, {m_line.device}, [&] { return ClearCommError(m_line.device, &errors, &status); });
  lock.Unlock();  // a failure is shown outside the lock
  return Check(STATUS, code);
}

// Reads use the line-event wait's record: they happen only once that wait has completed.
bool CPortListener::ReadOneByte(BYTE& byte) {
  framework::CLock lock(m_line.lock);
  const IoOutcome outcome =
      RunOverlapped(m_pLineWait->io, PortOp::Read, PortOp::ReadCompletion, [&](OVERLAPPED* record, DWORD& got) {
        return ReadFile(m_line.device, &byte, 1, &got, record);
      });
  lock.Unlock();  // a failure is shown outside the lock
  return Settle(READ, READ_COMPLETION, outcome) && outcome.transferred == 1;
}

// Starts one overlapped operation on `io` and, when it is pending, waits for its completion.
template <typename StartCall>
CPortListener::IoOutcome CPortListener::RunOverlapped(framework::COverlappedIo& io, PortOp start, PortOp completion,
                                                      StartCall startCall) {
  IoOutcome outcome{};
  io.Rewind();
  const PortCall call{m_line.device, io.Record(), nullptr, nullptr};
  outcome.startCode = AttemptPortOp(start, call, [&] { return startCall(io.Record(), outcome.transferred); });
  if (outcome.startCode != ERROR_IO_PENDING) return outcome;
  outcome.waited = true;
  outcome.completionCode = AttemptPortOp(
      completion, call, [&] { return GetOverlappedResult(m_line.device, io.Record(), &outcome.transferred, TRUE); });
  return outcome;
}

// A start that went pending succeeded; its completion then decides.
bool CPortListener::Settle(const PortStep& start, const PortStep& completion, const IoOutcome& outcome) {
  if (!outcome.waited) return Check(start, outcome.startCode);
  Check(start, ERROR_SUCCESS);
  return Check(completion, outcome.completionCode);
}

// Counts the outcome of `step`: true on success; on failure shows it (once the line is lost,
// nothing more) and hands on a line that has just been lost.
bool CPortListener::Check(const PortStep& step, DWORD code) {
  if (code == ERROR_SUCCESS) {
    m_lineHealth.OnSuccess(step.op);
    return true;
  }
  // Our own ending of an operation is no failure.
  if (code == ERROR_OPERATION_ABORTED && StopRequested()) return false;
  const CLineHealth::Verdict verdict = m_lineHealth.OnFailure(step.op, code);
  if (verdict == CLineHealth::Verdict::Silent) return false;
  ShowPortFailure({step.operation, code}, m_line.port);
  if (verdict == CLineHealth::Verdict::ShowAndLoseLine) LoseLine();
  return false;
}

// The owner window hears of it first, unless it has already asked us to stop; then the line
// is no longer watched: its wait ends (a pending wait keeps the system polling the device).
void CPortListener::LoseLine() {
  if (!StopRequested()) Notify(WM_PORT_LINELOST, 0);
  EndLineWait();
}

// Changing the event mask completes a pending line-event wait at once; that is the way Windows
// documents, and the one Wine honours too (CancelIoEx does not reach the wait there). Each way
// has its bound; a wait still pending after both is abandoned, never waited for again, so the
// listener still ends within those bounds whatever the driver does.
void CPortListener::EndLineWait() {
  if (m_lineWait != LineWait::Pending) return;
  const PortCall call{m_line.device, m_pLineWait->io.Record(), &m_pLineWait->firedEvents, nullptr};
  AttemptPortOp(PortOp::EndLineWait, call, [&] { return SetCommMask(m_line.device, m_line.eventMask); });
  bool ended = AwaitLineWaitEnd(LINE_WAIT_END_MS);
  if (!ended) {
    AttemptPortOp(PortOp::EndLineWait, call, [&] { return CancelIoEx(m_line.device, m_pLineWait->io.Record()); });
    ended = AwaitLineWaitEnd(LINE_WAIT_END_MS);
  }
  m_lineWait = ended ? LineWait::Idle : LineWait::Abandoned;
}

bool CPortListener::AwaitLineWaitEnd(DWORD timeoutMs) {
  if (WaitForSingleObject(m_pLineWait->io.Event(), timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD unused = 0;
  GetOverlappedResult(m_line.device, m_pLineWait->io.Record(), &unused, FALSE);
  return true;
}

bool CPortListener::StopRequested() const { return WaitForSingleObject(m_line.stopEvent, 0) == WAIT_OBJECT_0; }

void CPortListener::Notify(UINT message, WPARAM wParam) const {
  SendMessageA(m_line.notifyWnd, message, wParam, static_cast<LPARAM>(m_line.port));
}
