#include "serial/SerialPort.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

constexpr DWORD PORT_TIMEOUT_MS = 1000;
constexpr DWORD LINE_EVENTS = EV_RXCHAR | EV_RXFLAG;
constexpr const char* FAILURE_CAPTION = "Application Error";
constexpr const char* FAILURE_TEMPLATE = "WARNING:  %s Failed with the following error: \n%s\nPort: %d\n";
// How often the UI thread repeats its stop request while it waits for the listener.
constexpr DWORD STOP_REPEAT_MS = 20;

void ShowFailureBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_ICONERROR);
}

std::atomic<CSerialPort::FailureBoxFn> g_showFailure{&ShowFailureBox};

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

CSerialPort::~CSerialPort() {
  WaitForListenerEnd();
  // The device before the events: nothing may still wait on the comm event when it closes.
  m_hPort.Reset();
}

bool CSerialPort::Open(HWND owner, UINT portNumber) {
  // The old listener has ended its line-event wait, so the old device can go, and only then
  // are the events reset: none of them is in use any more.
  WaitForListenerEnd();
  {
    framework::CLock lock(m_csPort);
    m_hPort.Reset();
  }
  if (!PrepareEvents()) return false;
  m_pNotifyWnd = owner;
  m_pSendBuf = std::make_unique<BYTE[]>(SEND_BUFFER_SIZE);
  m_nPort = portNumber;
  m_nSendBufSize = SEND_BUFFER_SIZE;
  m_dwEventMask = LINE_EVENTS;

  char deviceName[16];
  std::snprintf(deviceName, sizeof deviceName, "COM%d", static_cast<int>(portNumber));
  char settings[48];
  std::snprintf(settings, sizeof settings, "baud=%d parity=%c data=%d stop=%d", 115200, 'N', 8, 1);

  framework::CLock lock(m_csPort);
  framework::CHandle device(CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_OVERLAPPED, nullptr));
  if (!device) return false;  // absent or held elsewhere: the caller tells the operator
  m_hPort = std::move(device);
  PortFailure failure{};
  const bool configured = ConfigureDevice(settings, failure);
  PurgeComm(m_hPort.Get(), PURGE_ALL);
  lock.Unlock();
  // The device still counts as opened: the operator sees which setting failed.
  if (!configured) ShowFailure(failure);
  return true;
}

bool CSerialPort::PrepareEvents() {
  // Comm event, send event, stop event; then the write's own event.
  if (!ResetOrCreateEvent(m_hCommEvent) || !ResetOrCreateEvent(m_hSendEvent) ||
      !ResetOrCreateEvent(m_hStopEvent) || !ResetOrCreateEvent(m_hWriteEvent)) {
    return false;
  }
  m_ovIo = {};
  m_ovIo.hEvent = m_hCommEvent.Get();
  m_ovWrite = {};
  m_ovWrite.hEvent = m_hWriteEvent.Get();
  m_hWaitSet[0] = m_hStopEvent.Get();
  m_hWaitSet[1] = m_hCommEvent.Get();
  m_hWaitSet[2] = m_hSendEvent.Get();
  return true;
}

// One chain: the first call that fails is the failure, and the rest is skipped.
bool CSerialPort::ConfigureDevice(const char* settings, PortFailure& failure) {
  m_timeouts.ReadIntervalTimeout = PORT_TIMEOUT_MS;
  m_timeouts.ReadTotalTimeoutMultiplier = PORT_TIMEOUT_MS;
  m_timeouts.ReadTotalTimeoutConstant = PORT_TIMEOUT_MS;
  m_timeouts.WriteTotalTimeoutMultiplier = PORT_TIMEOUT_MS;
  m_timeouts.WriteTotalTimeoutConstant = PORT_TIMEOUT_MS;
  m_dcb.DCBlength = sizeof(DCB);
  const HANDLE device = m_hPort.Get();
  const auto failed = [&failure](const char* operation) {
    failure = {operation, GetLastError()};
    return false;
  };
  if (!SetCommTimeouts(device, &m_timeouts)) return failed("SetCommTimeouts()");
  if (!SetCommMask(device, m_dwEventMask)) return failed("SetCommMask()");
  if (!GetCommState(device, &m_dcb)) return failed("GetCommState()");
  // RTS is enabled before the settings string is applied, so the string cannot undo it.
  m_dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!BuildCommDCBA(settings, &m_dcb)) return failed("BuildCommDCB()");
  if (!SetCommState(device, &m_dcb)) return failed("SetCommState()");
  return true;
}

bool CSerialPort::StartListener() {
  if (!m_hPort || ListenerAlive()) return false;
  m_pListener = framework::BeginWorkerThread(&CSerialPort::ListenerProc, this);
  return m_pListener != nullptr;
}

void CSerialPort::StopListening() {
  if (m_hStopEvent) SetEvent(m_hStopEvent.Get());
}

bool CSerialPort::ListenerAlive() const {
  if (m_bListening.load()) return true;
  // Started but not yet running: its thread still has to see the stop request.
  return m_pListener && WaitForSingleObject(m_pListener->Handle(), 0) == WAIT_TIMEOUT;
}

// The listener may be inside a synchronous notification to a window of this thread:
// keep such messages flowing while waiting, or neither thread could go on.
void CSerialPort::WaitForListenerEnd() {
  while (ListenerAlive()) {
    StopListening();
    HANDLE thread = m_pListener ? m_pListener->Handle() : nullptr;
    MsgWaitForMultipleObjects(thread ? 1 : 0, &thread, FALSE, STOP_REPEAT_MS, QS_SENDMESSAGE);
    DeliverSentMessages();
  }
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

void CSerialPort::ReportFailure(const char* operation) { ShowFailure({operation, GetLastError()}); }

void CSerialPort::ShowFailure(const PortFailure& failure) const {
  const std::string text = FailureText(failure.operation, failure.code, m_nPort);
  g_showFailure.load()(text.c_str(), FAILURE_CAPTION);
}

std::string CSerialPort::FailureText(const char* operation, DWORD error, UINT port) {
  char* systemText = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  FormatMessageA(flags, nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<char*>(&systemText), 0, nullptr);
  const char* shown = systemText ? systemText : "";
  const int size = std::snprintf(nullptr, 0, FAILURE_TEMPLATE, operation, shown, static_cast<int>(port));
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, FAILURE_TEMPLATE, operation, shown, static_cast<int>(port));
  if (systemText) LocalFree(systemText);
  return text;
}

CSerialPort::FailureBoxFn CSerialPort::SetFailureBox(FailureBoxFn show) {
  return g_showFailure.exchange(show ? show : &ShowFailureBox);
}
