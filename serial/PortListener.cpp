#include "serial/PortListener.h"

#include <algorithm>
#include <exception>
#include <string>

#include "serial/PortMessages.h"

namespace {

// How long a pending line-event wait is given to end, for each of the two ways of asking.
constexpr DWORD LINE_WAIT_END_MS = 250;
// How long the listener waits with nothing happening before it asks the device whether it is
// still there: a pulled adapter is noticed within about twice this, whatever its driver does.
constexpr DWORD WATCHDOG_MS = 1000;
// The bound of a read's completion. The port's timeouts end a one-byte read within 2 s; this
// bound only matters when they could not be set, or a driver ignores them. A write's bound
// grows with its bytes (WriteBoundMs): frames queued together go out in one write.
constexpr DWORD READ_COMPLETION_BOUND_MS = 7000;

constexpr PortStep LINE_WAIT{PortOp::LineWait, "WaitCommEvent()"};
constexpr PortStep LINE_WAIT_COMPLETION{PortOp::LineWaitCompletion, "WaitCommEvent()"};
constexpr PortStep EVENT_WAIT{PortOp::EventWait, "WaitForMultipleObjects()"};
constexpr PortStep STATUS{PortOp::Status, "ClearCommError()"};
constexpr PortStep MASK{PortOp::Mask, "GetCommMask()"};
constexpr PortStep READ{PortOp::Read, "ReadFile()"};
constexpr PortStep READ_COMPLETION{PortOp::ReadCompletion, "GetOverlappedResults() in ReadFile()"};
constexpr PortStep WRITE{PortOp::Write, "WriteFile()"};
constexpr PortStep WRITE_COMPLETION{PortOp::WriteCompletion, "GetOverlappedResults() in WriteFile()"};

}  // namespace

CPortListener::CPortListener(Line line) : m_line(std::move(line)), m_hDevice(m_line.line->device.Get()) {}

// Letting go of the line closes the device unless the port still holds it (the port closes it
// before it lets go of this listener, once the thread has ended): closing ends any operation on
// it. One the driver still holds keeps its record: it is left to the system rather than freed
// under it.
CPortListener::~CPortListener() {
  m_line.line.reset();
  if (m_lineWait == LineWait::Abandoned &&
      WaitForSingleObject(m_pLineWait->io.Event(), LINE_WAIT_END_MS) != WAIT_OBJECT_0) {
    static_cast<void>(m_pLineWait.release());
  }
  if (m_pStuckIo && WaitForSingleObject(m_pStuckIo->Event(), LINE_WAIT_END_MS) != WAIT_OBJECT_0) {
    if (m_pStuckIo == &m_pRead->io) {
      static_cast<void>(m_pRead.release());
    } else {
      static_cast<void>(m_pWrite.release());
    }
  }
}

// The thread's own reference keeps the listener, and through it the line, alive for as long as
// the thread runs, even after the port has given up waiting for it.
bool CPortListener::Start() {
  if (m_pThread || !m_pLineWait->io || !m_pRead->io || !m_pWrite->io || !MakeRequestEvents()) return false;
  auto* threadsShare = new std::shared_ptr<CPortListener>(shared_from_this());
  m_pThread = framework::BeginWorkerThread(&CPortListener::ListenerProc, threadsShare);
  if (!m_pThread) delete threadsShare;
  return m_pThread != nullptr;
}

// Made before the thread begins, never again: the thread reads them without a lock.
bool CPortListener::MakeRequestEvents() {
  m_hStopEvent = framework::MakeManualResetEvent();
  m_hSendEvent = framework::MakeManualResetEvent();
  m_waitSet[static_cast<DWORD>(Slot::Stop)] = m_hStopEvent.Get();
  m_waitSet[static_cast<DWORD>(Slot::LineEvent)] = m_pLineWait->io.Event();
  m_waitSet[static_cast<DWORD>(Slot::Send)] = m_hSendEvent.Get();
  return m_hStopEvent && m_hSendEvent;
}

void CPortListener::RequestStop() {
  if (m_hStopEvent) SetEvent(m_hStopEvent.Get());
}

// The lock keeps the bytes from changing while a write copies them. The listener holds it
// across driver calls, one of which might never return: the UI thread tries for it only
// within its bound.
DWORD CPortListener::Queue(const BYTE* bytes, UINT count) {
  if (!bytes || count == 0 || count > SEND_BUFFER_SIZE) return ERROR_INVALID_PARAMETER;
  if (!m_hSendEvent || StopRequested() || !Alive()) return ERROR_NOT_READY;
  if (m_bShowingFailure.load()) return ERROR_BUSY;
  {
    CBoundedLock lock(m_line.line->lock, QUEUE_LOCK_BOUND_MS);
    if (!lock.Held()) return ERROR_TIMEOUT;
    TakeWithdrawal();
    // Behind what the thread has yet to write, not over it: a command clicked while the one
    // before still waits for the thread is written after it, and neither is lost.
    WriteRecord& write = *m_pWrite;
    if (count > SEND_BUFFER_SIZE - write.sendLen) return ERROR_BUSY;
    std::copy_n(bytes, count, write.sendBuf.begin() + write.sendLen);
    write.sendLen += count;
  }
  SetEvent(m_hSendEvent.Get());
  return ERROR_SUCCESS;
}

bool CPortListener::Alive() const {
  if (m_bListening.load()) return true;
  // Started but not yet running: its thread still has to see the stop request.
  return m_pThread && WaitForSingleObject(m_pThread->Get(), 0) == WAIT_TIMEOUT;
}

// The thread's reference is let go before the thread ends (ending it skips destructors): the
// listener, and with it the device, may go right then.
UINT CPortListener::ListenerProc(void* param) {
  {
    const std::unique_ptr<std::shared_ptr<CPortListener>> share(static_cast<std::shared_ptr<CPortListener>*>(param));
    std::shared_ptr<CPortListener> self = std::move(*share);
    self->Run();
  }
  framework::EndWorkerThread(EXIT_CODE);
}

// The failure barrier of the thread: whatever escapes is told once and loses the line; the
// process lives on.
void CPortListener::Run() {
  m_bListening = true;
  if (m_hDevice) PurgeComm(m_hDevice, PURGE_ALL);
  try {
    Listen();
  } catch (const std::exception& e) {
    OnFault(e.what());
  } catch (...) {
    OnFault("unknown exception");
  }
  // Nothing may refer to the wait's record once this thread has gone.
  EndLineWait();
  const bool lost = m_lineHealth.Lost();
  const HWND owner = m_line.notifyWnd;
  const LPARAM port = static_cast<LPARAM>(m_line.port);
  m_bListening = false;
  // Posted, not sent: the port closes the device only once this thread has ended.
  if (lost && !m_bSilenced.load()) PostMessageA(owner, WM_PORT_LISTENER_END, 0, port);
}

void CPortListener::Listen() {
  for (;;) {
    ArmLineEventWait();
    if (m_lineHealth.Lost()) return;
    switch (WaitForWork()) {
      case Wake::Stop:
      case Wake::Failed:
        return;
      case Wake::LineEvent:
        OnLineEvent();
        break;
      case Wake::Send:
        FlushSend();
        break;
      case Wake::Watchdog:
        CheckDeviceAnswers();
        break;
    }
    if (m_lineHealth.Lost()) return;
  }
}

void CPortListener::OnFault(const char* description) {
  if (m_lineHealth.OnDeviceGone() == CLineHealth::Verdict::Silent) return;
  LoseLine();
  Tell({"ListenerProc()", std::string(description), m_line.port});
}

// Starts the overlapped line-event wait unless one is outstanding. Many drivers raise the data
// event only when new bytes arrive: bytes queued since the last drain would raise none and wait
// for the next byte, so once the wait is armed the queue is drained (an event for bytes already
// read then finds nothing, which does no harm). A wait that completes at once is handled at
// once; one that fails to start (87 included) is a failure, and is tried again unless that loses
// the line.
void CPortListener::ArmLineEventWait() {
  LineWaitRecord& wait = *m_pLineWait;
  while (m_lineWait == LineWait::Idle && !m_lineHealth.Lost() && !StopRequested()) {
    const DWORD code = AttemptPortOp(PortOp::LineWait, LineWaitCall(),
                                     [&] { return WaitCommEvent(m_hDevice, &wait.firedEvents, wait.io.Record()); });
    if (code == ERROR_IO_PENDING) {
      m_lineWait = LineWait::Pending;
      DrainInput();
      return;
    }
    if (code == ERROR_SUCCESS) {
      OnLineEvent();
    } else {
      Check(LINE_WAIT, code);
    }
  }
}

// Bounded by the watchdog: a quiet line is asked whether its device is still there.
CPortListener::Wake CPortListener::WaitForWork() {
  DWORD result = WAIT_FAILED;
  const DWORD code = AttemptPortOp(PortOp::EventWait, {}, [&] {
    result = WaitForMultipleObjects(SLOTS, m_waitSet, FALSE, WATCHDOG_MS);
    if (result < WAIT_OBJECT_0 + SLOTS || result == WAIT_TIMEOUT) return true;
    if (result != WAIT_FAILED) SetLastError(ERROR_INVALID_HANDLE);  // an event closed under us
    return false;
  });
  if (!Check(EVENT_WAIT, code)) return Wake::Failed;
  if (result == WAIT_TIMEOUT) return Wake::Watchdog;
  switch (static_cast<Slot>(result - WAIT_OBJECT_0)) {
    case Slot::Stop:
      return Wake::Stop;
    case Slot::LineEvent:
      return Wake::LineEvent;
    default:
      return Wake::Send;
  }
}

// The wait has ended: its own outcome first. A wait that ended with no event, which this
// program did not ask for, is how some drivers report a pulled adapter: the device is asked.
void CPortListener::OnLineEvent() {
  m_lineWait = LineWait::Idle;
  LineWaitRecord& wait = *m_pLineWait;
  if (!Check(LINE_WAIT_COMPLETION, LineWaitOutcome())) return;
  if (wait.firedEvents == 0) {
    CheckDeviceAnswers();
    return;
  }
  NotifyEvents();
}

// The ended wait's own outcome, settled (OverlappedCall.h says why).
DWORD CPortListener::LineWaitOutcome() {
  return SettledOutcome([&] {
    DWORD unused = 0;
    return AttemptPortOp(PortOp::LineWaitCompletion, LineWaitCall(), [&] {
      return GetOverlappedResult(m_hDevice, m_pLineWait->io.Record(), &unused, FALSE);
    });
  });
}

// The device's mask is the configured one, not the events that fired: with this program's
// mask every line event gives WM_PORT_RXFLAG and then a drain.
void CPortListener::NotifyEvents() {
  DWORD mask = 0;
  if (!Check(MASK, AttemptPortOp(PortOp::Mask, {m_hDevice}, [&] { return GetCommMask(m_hDevice, &mask); }))) {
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
// never run empty and the listener would never get back to its wait. A send request is served
// within the drain for the same reason: a measuring module streams without pause, and a STOP
// clicked then would wait behind the stream for as long as it lasts. The write purges what
// was received but not yet read, which ends the drain.
void CPortListener::DrainInput() {
  COMSTAT status = {};
  if (!ReadLineStatus(status)) return;
  while (status.cbInQue > 0 && !StopRequested() && !m_lineHealth.Lost()) {
    BYTE byte = 0;
    if (ReadOneByte(byte)) Notify(WM_PORT_RXBYTE, byte);
    if (SendRequested()) FlushSend();
    if (!ReadLineStatus(status)) return;
  }
}

// The queued bytes are taken (each is written once), the line purged and the write started
// under the lock; its completion is waited for outside it, so the UI thread can still queue
// meanwhile. A wake with nothing queued (its bytes went with the write before, or were
// withdrawn) writes nothing. A write that ends with fewer bytes written than asked (its
// timeouts ran out) failed: the module got a broken frame. A stop does not end the wait for a
// write: cut off mid-way, its frame would reach the module garbled (a STOP clicked just before
// the disconnect), and the port's write timeouts end it within its bound anyway.
void CPortListener::FlushSend() {
  ResetEvent(m_hSendEvent.Get());
  WriteRecord& write = *m_pWrite;
  COverlappedCall writing(OverlappedLine(), write.io);
  {
    framework::CLock lock(m_line.line->lock);
    TakeWithdrawal();
    if (write.sendLen == 0) return;
    std::copy_n(write.sendBuf.begin(), write.sendLen, write.writing.begin());
    write.writingLen = write.sendLen;
    write.sendLen = 0;
    PurgeComm(m_hDevice, PURGE_ALL);
    const PortCall call{m_hDevice, nullptr, nullptr, nullptr, write.writing.data(), write.writingLen};
    writing.Start(
        PortOp::Write,
        [&](OVERLAPPED* record, DWORD& written) {
          return WriteFile(m_hDevice, write.writing.data(), write.writingLen, &written, record);
        },
        call);
  }
  Finish(writing, PortOp::WriteCompletion, WriteBoundMs(write.writingLen), COverlappedCall::OnStop::KeepsWaiting);
  if (Settle(writing, WRITE, WRITE_COMPLETION) && writing.Transferred() < write.writingLen) {
    Check(writing.Waited() ? WRITE_COMPLETION : WRITE, ERROR_TIMEOUT);
  }
}

// Bytes withdrawn since the last look are dropped; the caller holds the lock.
void CPortListener::TakeWithdrawal() {
  if (m_bWithdrawn.exchange(false)) m_pWrite->sendLen = 0;
}

bool CPortListener::ReadLineStatus(COMSTAT& status) {
  DWORD errors = 0;
  framework::CLock lock(m_line.line->lock);
  const DWORD code =
      AttemptPortOp(PortOp::Status, {m_hDevice}, [&] { return ClearCommError(m_hDevice, &errors, &status); });
  lock.Unlock();  // a failure goes to the sink outside the lock
  return Check(STATUS, code);
}

// A stop ends the wait for a read: nothing of ours is lost with it.
bool CPortListener::ReadOneByte(BYTE& byte) {
  ReadRecord& read = *m_pRead;
  COverlappedCall reading(OverlappedLine(), read.io);
  {
    framework::CLock lock(m_line.line->lock);
    PortCall call{};
    call.into = &read.byte;
    call.count = 1;
    reading.Start(
        PortOp::Read,
        [&](OVERLAPPED* record, DWORD& got) { return ReadFile(m_hDevice, &read.byte, 1, &got, record); }, call);
  }
  Finish(reading, PortOp::ReadCompletion, READ_COMPLETION_BOUND_MS, COverlappedCall::OnStop::EndsWait);
  if (!Settle(reading, READ, READ_COMPLETION) || reading.Transferred() != 1) return false;
  byte = read.byte;
  return true;
}

// A read or write that did not end even when cancelled keeps its record for the system: the
// line counts as lost then, and the record is never freed under the driver.
void CPortListener::Finish(COverlappedCall& call, PortOp completion, DWORD boundMs, COverlappedCall::OnStop onStop) {
  call.Finish(completion, boundMs, onStop);
  if (call.Stuck()) m_pStuckIo = &call.Io();
}

bool CPortListener::Settle(const COverlappedCall& call, const PortStep& start, const PortStep& completion) {
  return call.Settle(start, completion, [this](const PortStep& step, DWORD code) { return Check(step, code); });
}

// Counts the outcome of `step`: true on success. A failure this program did not cause itself
// is followed by asking the device whether it still answers, which decides whether the line is
// lost; then it goes to the sink (once the line is lost, nothing more).
bool CPortListener::Check(const PortStep& step, DWORD code) {
  if (code == ERROR_SUCCESS) {
    m_lineHealth.OnSuccess(step.op);
    return true;
  }
  // Once the connection is over (the operator disconnected, or the port gave up on us), a
  // failure of reading or watching the line is no news to anyone, our own ending of an
  // operation least of all; a write's still is: the operator was told its command was done.
  if (StopRequested() && step.op != PortOp::Write && step.op != PortOp::WriteCompletion) return false;
  if (m_lineHealth.Lost()) return false;
  const bool deviceAnswers = !m_pStuckIo && DeviceAnswers();
  // Asking took a while (a pause, a slow driver): the connection may have ended meanwhile.
  if (StopRequested() && step.op != PortOp::Write && step.op != PortOp::WriteCompletion) return false;
  Report({step.operation, code}, m_lineHealth.OnFailure(step.op, deviceAnswers));
  return false;
}

// Asked twice, a short pause apart, when the first answer is missing. One that answers at once
// also ends the probes' misses before it: they were moments, not a device going.
bool CPortListener::DeviceAnswers() {
  const CLineProbe probe = LineProbe();
  const std::optional<CLineProbe::Failure> first = probe.Once();
  if (!first) {
    m_lineHealth.OnProbeAnswered();
    return true;
  }
  return !probe.Again(*first);
}

// With no failed operation to show, the probe's own failure is the one shown. A device that
// answers the second time carries on, as after any failure that passes, but the failure counts:
// one that keeps missing its first answer is lost after LOST_AFTER_FAILURES of them in a row; a
// probe answered at once ends the row. Only the first of them in a row is shown, and the loss:
// a box each time would come up with every watchdog period, and each stops the reading until
// it is dismissed, but a line is never dropped without a word.
void CPortListener::CheckDeviceAnswers() {
  const CLineProbe probe = LineProbe();
  const std::optional<CLineProbe::Failure> failed = probe.Once();
  if (!failed) {
    m_lineHealth.OnProbeAnswered();
    return;
  }
  const bool secondFailed = probe.Again(*failed).has_value();
  // The connection ended meanwhile (a stop cuts the pause short): its line is no news.
  if (StopRequested()) return;
  if (secondFailed) {
    Report(failed->failure, m_lineHealth.OnDeviceGone());
    return;
  }
  const bool firstInARow = m_lineHealth.InARow(failed->op) == 0;
  const CLineHealth::Verdict verdict = m_lineHealth.OnFailure(failed->op, true);
  if (firstInARow || verdict == CLineHealth::Verdict::ShowAndLoseLine) Report(failed->failure, verdict);
}

// A lost line is handed on before the failure: the operator sees the dialog disconnected
// while reading why.
void CPortListener::Report(const PortFailure& failure, CLineHealth::Verdict verdict) {
  if (verdict == CLineHealth::Verdict::Silent) return;
  if (verdict == CLineHealth::Verdict::ShowAndLoseLine) LoseLine();
  Tell({failure.operation, failure.code, m_line.port});
}

// The sink may keep this thread for as long as the operator takes (its box waits for them); the
// UI thread knows it is there, so its own wait for this listener may last that long, and it
// queues nothing meanwhile.
void CPortListener::Tell(const PortFailureReport& report) {
  if (m_bSilenced.load() || !m_line.failures) return;
  m_bShowingFailure = true;
  m_line.failures(report);
  m_bShowingFailure = false;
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
  const PortCall call = LineWaitCall();
  AttemptPortOp(PortOp::EndLineWait, call, [&] { return SetCommMask(m_hDevice, m_line.eventMask); });
  bool ended = AwaitLineWaitEnd(LINE_WAIT_END_MS);
  if (!ended) {
    AttemptPortOp(PortOp::EndLineWait, call, [&] { return CancelIoEx(m_hDevice, m_pLineWait->io.Record()); });
    ended = AwaitLineWaitEnd(LINE_WAIT_END_MS);
  }
  m_lineWait = ended ? LineWait::Idle : LineWait::Abandoned;
}

bool CPortListener::AwaitLineWaitEnd(DWORD timeoutMs) {
  if (WaitForSingleObject(m_pLineWait->io.Event(), timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD unused = 0;
  GetOverlappedResult(m_hDevice, m_pLineWait->io.Record(), &unused, FALSE);
  return true;
}

bool CPortListener::StopRequested() const { return WaitForSingleObject(m_hStopEvent.Get(), 0) == WAIT_OBJECT_0; }

bool CPortListener::SendRequested() const { return WaitForSingleObject(m_hSendEvent.Get(), 0) == WAIT_OBJECT_0; }

void CPortListener::Notify(UINT message, WPARAM wParam) const {
  if (m_bSilenced.load()) return;
  SendMessageA(m_line.notifyWnd, message, wParam, static_cast<LPARAM>(m_line.port));
}

CLineProbe CPortListener::LineProbe() const { return {m_line.line->lock, m_hDevice, m_hStopEvent.Get()}; }

COverlappedCall::Line CPortListener::OverlappedLine() const {
  return {m_hDevice, m_line.line->lock, m_hStopEvent.Get()};
}

PortCall CPortListener::LineWaitCall() const {
  return {m_hDevice, m_pLineWait->io.Record(), &m_pLineWait->firedEvents, nullptr};
}
