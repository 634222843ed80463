#include "serial/SerialPort.h"

#include <string>
#include <utility>

#include "serial/PortNames.h"

namespace {

constexpr DWORD PORT_TIMEOUT_MS = 1000;
constexpr DWORD LINE_EVENTS = EV_RXCHAR | EV_RXFLAG;
constexpr char LINE_SETTINGS[] = "baud=115200 parity=N data=8 stop=1";
// Flow control is off, but some drivers check the limits against their input queue whatever it
// is set to: these fit the smallest common queue (4096 bytes).
constexpr WORD XON_LIMIT = 512;
constexpr WORD XOFF_LIMIT = 512;
// How often the UI thread repeats its stop request while it waits for the listener.
constexpr DWORD STOP_REPEAT_MS = 20;

// Runs the messages other threads send to this thread (the listener's notifications).
void DeliverSentMessages() {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// Every field but the line's speed and framing, which the settings string gives: whatever
// another program or the driver left (fAbortOnError, flow control, replacement characters)
// would otherwise make reads fail or stall. RTS is enabled before the settings string is
// applied, so the string cannot undo it.
void SetEveryField(DCB& dcb) {
  dcb.DCBlength = sizeof(DCB);
  dcb.fBinary = TRUE;  // the only mode Windows supports
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  dcb.XonLim = XON_LIMIT;
  dcb.XoffLim = XOFF_LIMIT;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = 0;
  dcb.EofChar = 0;
  dcb.EvtChar = 0;
}

}  // namespace

CSerialPort::CSerialPort(PortFailureSink failures) : m_failures(std::move(failures)) {}

CSerialPort::~CSerialPort() { EndListener(); }

framework::CHandle CSerialPort::OpenDevice(UINT portNumber) {
  const std::string name = PortDeviceName(portNumber);
  if (name.empty()) {
    SetLastError(ERROR_INVALID_NAME);  // no system call made: the caller reads this, not a stale code
    return framework::CHandle();
  }
  return framework::CHandle(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
}

// Each connection gets a line of its own: a listener given up on keeps the old one, and its
// lock, for itself.
bool CSerialPort::Open(HWND owner, UINT portNumber) {
  // The old listener goes first, and its requests with it; then its device.
  EndListener();
  m_pNotifyWnd = owner;
  m_nPort = portNumber;
  m_dwEventMask = LINE_EVENTS;

  framework::CHandle device;
  m_dwOpenError = AttemptPortOp(PortOp::Open, {}, [&] {
    device = OpenDevice(portNumber);
    return static_cast<bool>(device);
  });
  if (m_dwOpenError == ERROR_SUCCESS && !device) m_dwOpenError = ERROR_INVALID_HANDLE;  // a test's stand-in said yes
  // Absent or held elsewhere: the caller tells the operator, nothing is shown here.
  if (m_dwOpenError != ERROR_SUCCESS) return false;
  auto line = std::make_shared<CPortLine>();
  framework::CLock lock(line->lock);
  const std::optional<PortFailure> failure = Configure(device.Get());
  PurgeComm(device.Get(), PURGE_ALL);
  line->device = std::move(device);
  lock.Unlock();
  m_pLine = std::move(line);
  // The device still counts as opened: the operator sees which setting failed.
  if (failure && m_failures) m_failures({failure->operation, failure->code, m_nPort});
  return true;
}

// The line serves the module only with every setting in place, so after a failure the rest is
// not tried: it would act on a half-set line and add failures that follow from the first. That
// first one is returned, its code read before any other call can overwrite it.
std::optional<PortFailure> CSerialPort::Configure(HANDLE device) const {
  COMMTIMEOUTS timeouts = {PORT_TIMEOUT_MS, PORT_TIMEOUT_MS, PORT_TIMEOUT_MS, PORT_TIMEOUT_MS, PORT_TIMEOUT_MS};
  if (!SetCommTimeouts(device, &timeouts)) return PortFailure{"SetCommTimeouts()", GetLastError()};
  if (!SetCommMask(device, m_dwEventMask)) return PortFailure{"SetCommMask()", GetLastError()};
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  const PortCall call{device, nullptr, nullptr, &dcb};
  if (const DWORD code = AttemptPortOp(PortOp::GetSettings, call, [&] { return GetCommState(device, &dcb); })) {
    return PortFailure{"GetCommState()", code};
  }
  SetEveryField(dcb);
  if (!BuildCommDCBA(LINE_SETTINGS, &dcb)) return PortFailure{"BuildCommDCB()", GetLastError()};
  if (const DWORD code = AttemptPortOp(PortOp::SetSettings, call, [&] { return SetCommState(device, &dcb); })) {
    return PortFailure{"SetCommState()", code};
  }
  return std::nullopt;
}

bool CSerialPort::StartListener() {
  if (!m_pLine || !m_pLine->device || (m_pListener && m_pListener->Alive())) return false;
  m_pListener =
      std::make_shared<CPortListener>(CPortListener::Line{m_pLine, m_pNotifyWnd, m_nPort, m_dwEventMask, m_failures});
  bool started = false;  // a start that fails need not set the last error
  const DWORD code = AttemptPortOp(PortOp::ListenerStart, {}, [&] { return started = m_pListener->Start(); });
  if (code == ERROR_SUCCESS && started) return true;
  CloseDevice();
  m_pListener.reset();
  return false;
}

void CSerialPort::StopListening() {
  if (m_pListener) m_pListener->RequestStop();
}

bool CSerialPort::EndEarlierListener(DWORD boundMs) {
  if (WaitForListenerEnd(boundMs)) return true;
  if (m_pListener->ShowingFailure()) return false;
  AbandonListener();
  return true;
}

// The listener has done all it does once it no longer counts as listening (it posts its end
// right after): what is left of its thread ends at once.
void CSerialPort::CloseLostLine() {
  if (!m_pListener || m_pListener->IsListening() || !m_pListener->LineLost()) return;
  EndListener();
}

// The listener goes last: a line-event wait its driver would not end is over once the device
// is closed, and only then may its record go. One that does not end in time is given up on: it
// keeps its share of the line and closes the device itself when it ends.
void CSerialPort::EndListener() {
  if (!WaitForListenerEnd(LISTENER_END_BOUND_MS)) AbandonListener();
  CloseDevice();
  m_pListener.reset();
}

// The listener may be inside a synchronous notification to a window of this thread: keep such
// messages flowing while waiting, or neither thread could go on. A listener in its failure sink
// (a box is up there) waits for the operator, for as long as that takes: it is not waited for
// at all.
bool CSerialPort::WaitForListenerEnd(DWORD boundMs) {
  const ULONGLONG giveUpAt = GetTickCount64() + boundMs;
  while (m_pListener && m_pListener->Alive()) {
    StopListening();
    if (m_pListener->ShowingFailure() || GetTickCount64() >= giveUpAt) return false;
    HANDLE thread = m_pListener->Thread();
    MsgWaitForMultipleObjects(1, &thread, FALSE, STOP_REPEAT_MS, QS_SENDMESSAGE);
    DeliverSentMessages();
  }
  return true;
}

// The listener's thread holds its own reference to the listener, and the listener one to the
// line: letting go of ours frees nothing under it.
void CSerialPort::AbandonListener() {
  StopListening();
  // Whatever its stuck call returns later belongs to a connection that is over.
  if (m_pListener) m_pListener->Silence();
  m_pLineGivenUp = m_pLine;
  m_nPortGivenUp = m_nPort;
  m_pListener.reset();
  m_pLine.reset();
}

// Closed under the lock when it can be had within its bound; otherwise a listener is still
// inside a call on the device, and the last of its references to go closes it.
void CSerialPort::CloseDevice() {
  if (!m_pLine) return;
  CBoundedLock lock(m_pLine->lock, CLOSE_LOCK_BOUND_MS);
  if (lock.Held()) m_pLine->device.Reset();
  lock.Unlock();
  m_pLine.reset();
}

void CSerialPort::WithdrawSend() {
  if (m_pListener) m_pListener->Withdraw();
}

bool CSerialPort::QueueSend(const BYTE* bytes, UINT count) {
  m_dwQueueError = m_pListener ? m_pListener->Queue(bytes, count) : ERROR_NOT_READY;
  return m_dwQueueError == ERROR_SUCCESS;
}
