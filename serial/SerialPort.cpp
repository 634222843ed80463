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
// How long the UI thread waits for a listener to end, not counting the time a failure box of
// the listener is up: every wait of the listener has a shorter bound of its own.
constexpr ULONGLONG LISTENER_END_BOUND_MS = 10000;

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

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() { EndListener(); }

framework::CHandle CSerialPort::OpenDevice(UINT portNumber) {
  const std::string name = PortDeviceName(portNumber);
  if (name.empty()) return framework::CHandle();
  return framework::CHandle(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
}

bool CSerialPort::Open(HWND owner, UINT portNumber) {
  // The old listener goes first, and its requests with it; then its device.
  EndListener();
  m_pNotifyWnd = owner;
  m_nPort = portNumber;
  m_dwEventMask = LINE_EVENTS;

  framework::CLock lock(m_csPort);
  framework::CHandle device;
  m_dwOpenError = AttemptPortOp(PortOp::Open, {}, [&] {
    device = OpenDevice(portNumber);
    return static_cast<bool>(device);
  });
  // Absent or held elsewhere: the caller tells the operator, nothing is shown here.
  if (m_dwOpenError != ERROR_SUCCESS) return false;
  const std::optional<PortFailure> failure = Configure(device.Get());
  PurgeComm(device.Get(), PURGE_ALL);
  m_hPort = std::move(device);
  lock.Unlock();
  // The device still counts as opened: the operator sees which setting failed.
  if (failure) ShowPortFailure(*failure, m_nPort);
  return true;
}

// One chain: the first call that fails is the failure, with its error read at once, and the
// rest is skipped.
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
  if (!m_hPort || (m_pListener && m_pListener->Alive())) return false;
  m_pListener =
      std::make_unique<CPortListener>(CPortListener::Line{m_hPort.Get(), m_csPort, m_pNotifyWnd, m_nPort, m_dwEventMask});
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

// The listener has done all it does once it no longer counts as listening (it posts its end
// right after): what is left of its thread ends at once.
void CSerialPort::CloseLostLine() {
  if (!m_pListener || m_pListener->IsListening() || !m_pListener->LineLost()) return;
  EndListener();
}

// The listener goes last: a line-event wait its driver would not end is over once the device
// is closed, and only then may its record go.
void CSerialPort::EndListener() {
  WaitForListenerEnd();
  CloseDevice();
  m_pListener.reset();
}

// The listener may be inside a synchronous notification to a window of this thread: keep such
// messages flowing while waiting, or neither thread could go on. The wait lasts as long as a
// failure box of the listener is up (the operator answers it), and is bounded otherwise.
void CSerialPort::WaitForListenerEnd() {
  ULONGLONG waited = 0;
  while (m_pListener && m_pListener->Alive()) {
    if (waited >= LISTENER_END_BOUND_MS) {
      AbandonListener();
      return;
    }
    StopListening();
    const ULONGLONG before = GetTickCount64();
    HANDLE thread = m_pListener->Thread();
    MsgWaitForMultipleObjects(1, &thread, FALSE, STOP_REPEAT_MS, QS_SENDMESSAGE);
    DeliverSentMessages();
    if (!m_pListener->ShowingFailure()) waited += GetTickCount64() - before;
  }
}

// A listener that outlived every bound of its own is left running with what it uses (itself and
// the device); neither is freed or closed under it.
void CSerialPort::AbandonListener() {
  static_cast<void>(m_pListener.release());
  static_cast<void>(m_hPort.Release());
}

void CSerialPort::CloseDevice() {
  framework::CLock lock(m_csPort);
  m_hPort.Reset();
}

bool CSerialPort::QueueSend(const BYTE* bytes, UINT count) { return m_pListener && m_pListener->Queue(bytes, count); }
