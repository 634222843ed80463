// The listener thread of a CSerialPort: it waits for a stop request, a line event or a send
// request, reads every received byte one at a time and hands each to the owner window, and
// performs the queued writes. It never leaves an operation pending on the device when it
// ends, and it stops watching a line that is lost (see PortFailure.h).
#include <atomic>
#include <optional>

#include "serial/SerialPort.h"

namespace {

// How long the listener gives a line-event wait to complete once it has asked it to end.
constexpr DWORD LINE_WAIT_END_MS = 1000;

std::atomic<CSerialPort::FaultFn> g_fault{nullptr};

}  // namespace

CSerialPort::FaultFn CSerialPort::SetFaultHook(FaultFn fault) { return g_fault.exchange(fault); }

template <typename Call>
DWORD CSerialPort::Attempt(PortOp op, Call call) {
  if (const FaultFn fault = g_fault.load()) {
    if (const DWORD injected = fault(op)) return injected;
  }
  return call() ? ERROR_SUCCESS : GetLastError();
}

UINT CSerialPort::ListenerProc(void* param) {
  static_cast<CSerialPort*>(param)->RunListener();
  // The port may be gone already: nothing of it is touched from here on.
  framework::EndWorkerThread(LISTENER_EXIT_CODE);
}

void CSerialPort::RunListener() {
  m_bLineWaitPending = false;
  m_lineHealth.Reset();
  m_bListening = true;
  if (m_hPort) PurgeComm(m_hPort.Get(), PURGE_ALL);
  for (;;) {
    ArmLineEventWait();
    const Wake wake = WaitForWork();
    if (wake == Wake::Stop || wake == Wake::Failed) break;
    if (wake == Wake::LineEvent) {
      m_bLineWaitPending = false;
      OnLineEvent();
    } else {
      FlushSend();
    }
  }
  // Nothing may refer to m_ovIo once this thread has gone.
  EndLineWait();
  m_bListening = false;  // last touch of the port: the UI thread may destroy it now
}

// Starts the overlapped line-event wait unless one is outstanding. A wait that completes at
// once with nothing received is started again at once; one that fails is tried again, so a
// passing failure does not leave the line unwatched (a lasting one loses the line).
void CSerialPort::ArmLineEventWait() {
  while (!m_bLineWaitPending && !m_lineHealth.Lost() && !StopRequested()) {
    const DWORD code = Attempt(PortOp::LineWait, [&] { return WaitCommEvent(m_hPort.Get(), &m_dwFiredEvents, &m_ovIo); });
    // 87: a wait is already outstanding on the device; it will signal the comm event.
    const bool pending = code == ERROR_IO_PENDING || code == ERROR_INVALID_PARAMETER;
    if (!Check(PortOp::LineWait, "WaitCommEvent()", pending ? ERROR_SUCCESS : code)) continue;
    if (pending) {
      m_bLineWaitPending = true;
      return;
    }
    COMSTAT status = {};
    // No other thread uses the device while the listener runs: no lock needed here.
    if (ReadLineStatus(status, false) && status.cbInQue > 0) return;  // the comm event is set
  }
}

// Lowest index wins: stop beats a line event, which beats a send. Once the line is lost,
// only stop and send are waited for.
CSerialPort::Wake CSerialPort::WaitForWork() {
  const bool watchLine = !m_lineHealth.Lost();
  const HANDLE stopOrSend[2] = {m_hWaitSet[0], m_hWaitSet[2]};
  const DWORD count = watchLine ? 3 : 2;
  const DWORD result = WaitForMultipleObjects(count, watchLine ? m_hWaitSet : stopOrSend, FALSE, INFINITE);
  if (result == WAIT_OBJECT_0) return Wake::Stop;
  if (result == WAIT_OBJECT_0 + count - 1) return Wake::Send;
  if (watchLine && result == WAIT_OBJECT_0 + 1) return Wake::LineEvent;
  // Waiting again would fail again at once: say so once, and end like a lost line.
  const DWORD code = result == WAIT_FAILED ? GetLastError() : ERROR_INVALID_HANDLE;
  if (m_lineHealth.Lost()) return Wake::Failed;
  m_lineHealth.MarkLost();
  ShowFailure({"WaitCommEvent()", code});
  LoseLine();
  return Wake::Failed;
}

// The device's mask is the configured one, not the events that fired: with this program's
// mask every line event gives WM_PORT_RXFLAG and then a drain.
void CSerialPort::OnLineEvent() {
  DWORD mask = 0;
  if (!Check(PortOp::Mask, "GetCommMask()", Attempt(PortOp::Mask, [&] { return GetCommMask(m_hPort.Get(), &mask); }))) {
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
void CSerialPort::DrainInput() {
  COMSTAT status = {};
  if (!ReadLineStatus(status)) return;
  while (status.cbInQue > 0 && !StopRequested() && !m_lineHealth.Lost()) {
    BYTE byte = 0;
    if (ReadOneByte(byte)) Notify(WM_PORT_RXBYTE, byte);
    if (!ReadLineStatus(status)) return;
  }
}

bool CSerialPort::StopRequested() const { return WaitForSingleObject(m_hStopEvent.Get(), 0) == WAIT_OBJECT_0; }

bool CSerialPort::ReadLineStatus(COMSTAT& status, bool locked) {
  DWORD errors = 0;
  const auto clearErrors = [&] { return ClearCommError(m_hPort.Get(), &errors, &status); };
  std::optional<framework::CLock> lock;
  if (locked) lock.emplace(m_csPort);
  const DWORD code = Attempt(PortOp::Status, clearErrors);
  lock.reset();  // a failure is shown outside the lock
  return Check(PortOp::Status, "ClearCommError()", code);
}

bool CSerialPort::ReadOneByte(BYTE& byte) {
  DWORD got = 0;
  framework::CLock lock(m_csPort);
  PortOp op = PortOp::Read;
  const char* operation = "ReadFile()";
  DWORD code = Attempt(op, [&] { return ReadFile(m_hPort.Get(), &byte, 1, &got, &m_ovIo); });
  if (code == ERROR_IO_PENDING) {
    m_lineHealth.OnSuccess(op);
    op = PortOp::ReadCompletion;
    operation = "GetOverlappedResults() in ReadFile()";
    code = Attempt(op, [&] { return GetOverlappedResult(m_hPort.Get(), &m_ovIo, &got, TRUE); });
  }
  lock.Unlock();  // a failure is shown outside the lock
  return Check(op, operation, code) && got == 1;
}

void CSerialPort::FlushSend() {
  ResetEvent(m_hSendEvent.Get());
  // A lost line takes no more writes: the frame is dropped, as a failed write's would be.
  if (m_lineHealth.Lost()) return;
  framework::CLock lock(m_csPort);
  m_ovWrite.Offset = 0;
  m_ovWrite.OffsetHigh = 0;
  PurgeComm(m_hPort.Get(), PURGE_ALL);
  PortOp op = PortOp::Write;
  const char* operation = "WriteFile()";
  DWORD code = Attempt(op, [&] { return WriteFile(m_hPort.Get(), m_pSendBuf.get(), m_nSendLen, nullptr, &m_ovWrite); });
  if (code == ERROR_IO_PENDING) {
    m_lineHealth.OnSuccess(op);
    op = PortOp::WriteCompletion;
    operation = "GetOverlappedResults() in WriteFile()";
    DWORD written = 0;
    code = Attempt(op, [&] { return GetOverlappedResult(m_hPort.Get(), &m_ovWrite, &written, TRUE); });
  }
  lock.Unlock();  // shown outside the lock, so the UI thread can still queue while the box is up
  Check(op, operation, code);
}

bool CSerialPort::Check(PortOp op, const char* operation, DWORD code) {
  if (code == ERROR_SUCCESS) {
    m_lineHealth.OnSuccess(op);
    return true;
  }
  // Our own ending of an operation is no failure.
  if (code == ERROR_OPERATION_ABORTED && StopRequested()) return false;
  switch (m_lineHealth.OnFailure(op, code)) {
    case CLineHealth::Verdict::Silent:
      break;
    case CLineHealth::Verdict::Show:
      ShowFailure({operation, code});
      break;
    case CLineHealth::Verdict::ShowAndLoseLine:
      ShowFailure({operation, code});
      LoseLine();
      break;
  }
  return false;
}

// The line is no longer watched: its wait ends now (a pending wait keeps the system polling
// the device), and the owner window hears of it unless it has already asked us to stop.
void CSerialPort::LoseLine() {
  EndLineWait();
  if (!StopRequested()) Notify(WM_PORT_LINELOST, 0);
}

// Changing the event mask completes a pending line-event wait at once; that is the way
// Windows documents, and the one Wine honours too (CancelIo does not reach the wait there).
// The completion is awaited, so that nothing refers to m_ovIo afterwards.
void CSerialPort::EndLineWait() {
  if (!m_bLineWaitPending) return;
  SetCommMask(m_hPort.Get(), m_dwEventMask);
  if (!AwaitLineWaitEnd(LINE_WAIT_END_MS)) {
    CancelIoEx(m_hPort.Get(), &m_ovIo);
    if (!AwaitLineWaitEnd(LINE_WAIT_END_MS)) return;  // still pending: closing the device ends it
  }
  m_bLineWaitPending = false;
}

bool CSerialPort::AwaitLineWaitEnd(DWORD timeoutMs) {
  if (WaitForSingleObject(m_ovIo.hEvent, timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD unused = 0;
  GetOverlappedResult(m_hPort.Get(), &m_ovIo, &unused, FALSE);
  return true;
}

void CSerialPort::Notify(UINT message, WPARAM wParam) const {
  SendMessageA(m_pNotifyWnd, message, wParam, static_cast<LPARAM>(m_nPort));
}
