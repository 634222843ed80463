#include "serial/SerialPort.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr DWORD PORT_TIMEOUT_MS = 1000;
constexpr DWORD LINE_EVENTS = EV_RXCHAR | EV_RXFLAG;
// How often the UI thread repeats its stop request while it waits for the listener.
constexpr DWORD STOP_REPEAT_MS = 20;

// Creates a manual-reset, unnamed, non-signalled event, or resets the existing one.
bool ResetOrCreateEvent(framework::CHandle& event) {
  if (event) return ResetEvent(event.Get()) != FALSE;
  event = framework::MakeManualResetEvent();
  return static_cast<bool>(event);
}

// Runs the messages other threads send to this thread (the listener's notifications).
void DeliverSentMessages() {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace

CSerialPort::CSerialPort() = default;

CSerialPort::~CSerialPort() { EndListener(); }

framework::CHandle CSerialPort::OpenDevice(UINT portNumber) {
  char name[16];
  std::snprintf(name, sizeof name, "COM%d", static_cast<int>(portNumber));
  return framework::CHandle(CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
}

bool CSerialPort::Open(HWND owner, UINT portNumber) {
  // The old listener and its device go first; only then are the events reset: none of them is
  // in use any more.
  EndListener();
  if (!PrepareEvents()) return false;
  m_pNotifyWnd = owner;
  m_pSendBuf = std::make_unique<BYTE[]>(SEND_BUFFER_SIZE);
  m_nPort = portNumber;
  m_nSendBufSize = SEND_BUFFER_SIZE;
  m_dwEventMask = LINE_EVENTS;
  char settings[48];
  std::snprintf(settings, sizeof settings, "baud=%d parity=%c data=%d stop=%d", 115200, 'N', 8, 1);

  framework::CLock lock(m_csPort);
  const DWORD openCode = AttemptPortOp(PortOp::Open, {}, [&] {
    m_hPort = OpenDevice(portNumber);
    return static_cast<bool>(m_hPort);
  });
  if (openCode != ERROR_SUCCESS) return false;  // absent or held elsewhere: the caller tells the operator
  PortFailure failure{};
  const bool configured = ConfigureDevice(settings, failure);
  PurgeComm(m_hPort.Get(), PURGE_ALL);
  lock.Unlock();
  // The device still counts as opened: the operator sees which setting failed.
  if (!configured) ShowPortFailure(failure, m_nPort);
  return true;
}

// The comm event is the listener's own now; the send and stop events stay the port's.
bool CSerialPort::PrepareEvents() { return ResetOrCreateEvent(m_hSendEvent) && ResetOrCreateEvent(m_hStopEvent); }

// One chain: the first call that fails is the failure, and the rest is skipped.
bool CSerialPort::ConfigureDevice(const char* settings, PortFailure& failure) {
  m_timeouts.ReadIntervalTimeout = PORT_TIMEOUT_MS;
  m_timeouts.ReadTotalTimeoutMultiplier = PORT_TIMEOUT_MS;
  m_timeouts.ReadTotalTimeoutConstant = PORT_TIMEOUT_MS;
  m_timeouts.WriteTotalTimeoutMultiplier = PORT_TIMEOUT_MS;
  m_timeouts.WriteTotalTimeoutConstant = PORT_TIMEOUT_MS;
  m_dcb.DCBlength = sizeof(DCB);
  const HANDLE device = m_hPort.Get();
  const auto failed = [&failure](const char* operation, DWORD code) {
    failure = {operation, code};
    return false;
  };
  if (!SetCommTimeouts(device, &m_timeouts)) return failed("SetCommTimeouts()", GetLastError());
  if (!SetCommMask(device, m_dwEventMask)) return failed("SetCommMask()", GetLastError());
  const PortCall call{device, nullptr, nullptr, &m_dcb};
  if (const DWORD code = AttemptPortOp(PortOp::GetSettings, call, [&] { return GetCommState(device, &m_dcb); })) {
    return failed("GetCommState()", code);
  }
  // RTS is enabled before the settings string is applied, so the string cannot undo it.
  m_dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!BuildCommDCBA(settings, &m_dcb)) return failed("BuildCommDCB()", GetLastError());
  if (const DWORD code = AttemptPortOp(PortOp::SetSettings, call, [&] { return SetCommState(device, &m_dcb); })) {
    return failed("SetCommState()", code);
  }
  return true;
}

bool CSerialPort::StartListener() {
  if (!m_hPort || (m_pListener && m_pListener->Alive())) return false;
  m_pListener = std::make_unique<CPortListener>(CPortListener::Line{m_hPort.Get(), m_csPort, m_hStopEvent.Get(),
                                                                    m_hSendEvent.Get(), m_pSendBuf.get(), m_nSendLen,
                                                                    m_pNotifyWnd, m_nPort, m_dwEventMask});
  if (AttemptPortOp(PortOp::ListenerStart, {}, [&] { return m_pListener->Start(); }) == ERROR_SUCCESS) return true;
  CloseDevice();
  m_pListener.reset();
  return false;
}

void CSerialPort::StopListening() {
  if (m_hStopEvent) SetEvent(m_hStopEvent.Get());
}

// The listener goes last: a line-event wait its driver would not end is over once the device
// is closed, and only then may its record go.
void CSerialPort::EndListener() {
  WaitForListenerEnd();
  CloseDevice();
  m_pListener.reset();
}

// The listener may be inside a synchronous notification to a window of this thread:
// keep such messages flowing while waiting, or neither thread could go on.
void CSerialPort::WaitForListenerEnd() {
  while (m_pListener && m_pListener->Alive()) {
    StopListening();
    HANDLE thread = m_pListener->Thread();
    MsgWaitForMultipleObjects(1, &thread, FALSE, STOP_REPEAT_MS, QS_SENDMESSAGE);
    DeliverSentMessages();
  }
}

void CSerialPort::CloseDevice() {
  framework::CLock lock(m_csPort);
  m_hPort.Reset();
}

bool CSerialPort::QueueSend(const BYTE* bytes, UINT count) {
  if (!bytes || count == 0 || count > m_nSendBufSize || !m_pSendBuf) return false;
  {
    framework::CLock lock(m_csPort);
    std::memcpy(m_pSendBuf.get(), bytes, count);
    m_nSendLen = count;
  }
  SetEvent(m_hSendEvent.Get());
  return true;
}

void CSerialPort::ReportFailure(const char* operation) {
  const DWORD code = GetLastError();
  ShowPortFailure({operation, code}, m_nPort);
}
