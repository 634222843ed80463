#include "serial/SerialPort.h"

#include <cstdio>
#include <cstring>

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
bool ResetOrCreateEvent(HANDLE& event) {
  if (event) return ResetEvent(event) != FALSE;
  event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return event != nullptr;
}

void CloseIfOpen(HANDLE& handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

// Runs the messages other threads send to this thread (the listener's notifications).
void DeliverSentMessages() {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace

CSerialPort::CSerialPort() { InitializeCriticalSection(&m_csPort); }

CSerialPort::~CSerialPort() {
  WaitForListenerEnd();
  CloseIfOpen(m_hPort);
  CloseIfOpen(m_hStopEvent);
  CloseIfOpen(m_ovIo.hEvent);
  CloseIfOpen(m_hSendEvent);
  CloseIfOpen(m_ovWrite.hEvent);
  DeleteCriticalSection(&m_csPort);
}

bool CSerialPort::Open(HWND owner, UINT portNumber) {
  WaitForListenerEnd();
  if (!PrepareEvents()) return false;
  m_hWaitSet[0] = m_hStopEvent;
  m_hWaitSet[1] = m_ovIo.hEvent;
  m_hWaitSet[2] = m_hSendEvent;
  // m_csPort lives as long as the object (constructor).
  m_pNotifyWnd = owner;
  m_pSendBuf = std::make_unique<BYTE[]>(SEND_BUFFER_SIZE);
  m_nPort = portNumber;
  m_nSendBufSize = SEND_BUFFER_SIZE;
  m_dwEventMask = LINE_EVENTS;

  char deviceName[16];
  std::snprintf(deviceName, sizeof deviceName, "COM%d", static_cast<int>(portNumber));
  char settings[48];
  std::snprintf(settings, sizeof settings, "baud=%d parity=%c data=%d stop=%d", 115200, 'N', 8, 1);

  EnterCriticalSection(&m_csPort);
  CloseIfOpen(m_hPort);
  const HANDLE device = CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    LeaveCriticalSection(&m_csPort);
    return false;
  }
  m_hPort = device;
  ConfigureDevice(settings);
  PurgeComm(m_hPort, PURGE_ALL);
  LeaveCriticalSection(&m_csPort);
  return true;
}

bool CSerialPort::PrepareEvents() {
  // Comm event, send event, stop event; then the write's own event.
  return ResetOrCreateEvent(m_ovIo.hEvent) && ResetOrCreateEvent(m_hSendEvent) &&
         ResetOrCreateEvent(m_hStopEvent) && ResetOrCreateEvent(m_ovWrite.hEvent);
}

// One chain: the first call that fails is shown and the rest is skipped.
void CSerialPort::ConfigureDevice(const char* settings) {
  m_timeouts.ReadIntervalTimeout = PORT_TIMEOUT_MS;
  m_timeouts.ReadTotalTimeoutMultiplier = PORT_TIMEOUT_MS;
  m_timeouts.ReadTotalTimeoutConstant = PORT_TIMEOUT_MS;
  m_timeouts.WriteTotalTimeoutMultiplier = PORT_TIMEOUT_MS;
  m_timeouts.WriteTotalTimeoutConstant = PORT_TIMEOUT_MS;
  m_dcb.DCBlength = sizeof(DCB);
  const char* failed = nullptr;
  if (!SetCommTimeouts(m_hPort, &m_timeouts)) {
    failed = "SetCommTimeouts()";
  } else if (!SetCommMask(m_hPort, m_dwEventMask)) {
    failed = "SetCommMask()";
  } else if (!GetCommState(m_hPort, &m_dcb)) {
    failed = "GetCommState()";
  } else {
    // RTS is enabled before the settings string is applied, so the string cannot undo it.
    m_dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!BuildCommDCBA(settings, &m_dcb)) {
      failed = "BuildCommDCB()";
    } else if (!SetCommState(m_hPort, &m_dcb)) {
      failed = "SetCommState()";
    }
  }
  if (failed) ReportFailure(failed);
}

bool CSerialPort::StartListener() {
  if (!m_hPort || ListenerAlive()) return false;
  m_pListener = framework::BeginWorkerThread(&CSerialPort::ListenerProc, this);
  return m_pListener != nullptr;
}

void CSerialPort::StopListening() {
  if (m_hStopEvent) SetEvent(m_hStopEvent);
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
    if (m_hStopEvent) SetEvent(m_hStopEvent);
    HANDLE thread = m_pListener ? m_pListener->Handle() : nullptr;
    MsgWaitForMultipleObjects(thread ? 1 : 0, &thread, FALSE, STOP_REPEAT_MS, QS_SENDMESSAGE);
    DeliverSentMessages();
  }
}

bool CSerialPort::QueueSend(const BYTE* bytes, UINT count) {
  if (!bytes || count == 0 || count > m_nSendBufSize || !m_pSendBuf) return false;
  EnterCriticalSection(&m_csPort);
  std::memcpy(m_pSendBuf.get(), bytes, count);
  m_nSendLen = count;
  LeaveCriticalSection(&m_csPort);
  SetEvent(m_hSendEvent);
  return true;
}

void CSerialPort::FlushSend() {
  ResetEvent(m_hSendEvent);
  const char* failed = nullptr;
  DWORD error = 0;
  EnterCriticalSection(&m_csPort);
  m_ovWrite.Offset = 0;
  m_ovWrite.OffsetHigh = 0;
  PurgeComm(m_hPort, PURGE_ALL);
  if (!WriteFile(m_hPort, m_pSendBuf.get(), m_nSendLen, nullptr, &m_ovWrite)) {
    error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      failed = "WriteFile()";
    } else {
      DWORD written = 0;
      if (!GetOverlappedResult(m_hPort, &m_ovWrite, &written, TRUE)) {
        error = GetLastError();
        failed = "GetOverlappedResults() in WriteFile()";
      }
    }
  }
  LeaveCriticalSection(&m_csPort);
  // Shown outside the lock, so the UI thread can still queue while the box is up.
  if (failed) {
    m_bLineLost = true;
    ReportError(failed, error);
  }
}

UINT CSerialPort::ListenerProc(void* param) {
  static_cast<CSerialPort*>(param)->RunListener();
  // The port may be gone already: nothing of it is touched from here on.
  framework::EndWorkerThread(LISTENER_EXIT_CODE);
}

void CSerialPort::RunListener() {
  m_bLineWaitPending = false;
  m_bLineLost = false;
  m_bListening = true;
  if (m_hPort) PurgeComm(m_hPort, PURGE_ALL);
  for (;;) {
    ArmLineEventWait();
    switch (WaitForWork()) {
      case Wake::Stop:
        m_bListening = false;  // last touch of the port: the UI thread may destroy it now
        return;
      case Wake::LineEvent:
        m_bLineWaitPending = false;
        OnLineEvent();
        break;
      case Wake::Send:
        FlushSend();
        break;
      case Wake::Other:
        break;
    }
  }
}

// Starts the overlapped line-event wait unless one is outstanding. A wait that completes at
// once with nothing received is started again at once.
void CSerialPort::ArmLineEventWait() {
  while (!m_bLineWaitPending && !m_bLineLost) {
    if (WaitCommEvent(m_hPort, &m_dwFiredEvents, &m_ovIo)) {
      COMSTAT status = {};
      DWORD errors = 0;
      if (!ClearCommError(m_hPort, &errors, &status)) {
        NoteLineLost("ClearCommError()", GetLastError());
      } else if (status.cbInQue > 0) {
        return;  // the comm event is signalled: the wait below picks it up
      }
      continue;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING || error == ERROR_INVALID_PARAMETER) {
      m_bLineWaitPending = true;
    } else {
      NoteLineLost("WaitCommEvent()", error);
    }
  }
}

// Lowest index wins: stop beats a line event, which beats a send. Once the line is lost,
// only stop and send are waited for.
CSerialPort::Wake CSerialPort::WaitForWork() const {
  if (m_bLineLost) {
    const HANDLE stopOrSend[2] = {m_hWaitSet[0], m_hWaitSet[2]};
    const DWORD index = WaitForMultipleObjects(2, stopOrSend, FALSE, INFINITE) - WAIT_OBJECT_0;
    if (index == 0) return Wake::Stop;
    return index == 1 ? Wake::Send : Wake::Other;
  }
  switch (WaitForMultipleObjects(3, m_hWaitSet, FALSE, INFINITE) - WAIT_OBJECT_0) {
    case 0:
      return Wake::Stop;
    case 1:
      return Wake::LineEvent;
    case 2:
      return Wake::Send;
    default:
      return Wake::Other;
  }
}

// The device's mask is the configured one, not the events that fired: with this program's
// mask every line event gives WM_PORT_RXFLAG and then a drain.
void CSerialPort::OnLineEvent() {
  DWORD mask = 0;
  if (!GetCommMask(m_hPort, &mask)) {
    NoteLineLost("GetCommMask()", GetLastError());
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
  while (status.cbInQue > 0 && !StopRequested()) {
    BYTE byte = 0;
    if (ReadOneByte(byte)) Notify(WM_PORT_RXBYTE, byte);
    if (m_bLineLost || !ReadLineStatus(status)) return;
  }
}

bool CSerialPort::StopRequested() const { return WaitForSingleObject(m_hStopEvent, 0) == WAIT_OBJECT_0; }

bool CSerialPort::ReadLineStatus(COMSTAT& status) {
  DWORD errors = 0;
  EnterCriticalSection(&m_csPort);
  const BOOL ok = ClearCommError(m_hPort, &errors, &status);
  const DWORD error = ok ? 0 : GetLastError();
  LeaveCriticalSection(&m_csPort);
  if (!ok) NoteLineLost("ClearCommError()", error);
  return ok != FALSE;
}

bool CSerialPort::ReadOneByte(BYTE& byte) {
  const char* failed = nullptr;
  DWORD error = 0;
  DWORD got = 0;
  EnterCriticalSection(&m_csPort);
  if (!ReadFile(m_hPort, &byte, 1, &got, &m_ovIo)) {
    error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      failed = "ReadFile()";
    } else if (!GetOverlappedResult(m_hPort, &m_ovIo, &got, TRUE)) {
      error = GetLastError();
      failed = "GetOverlappedResults() in ReadFile()";
    }
  }
  LeaveCriticalSection(&m_csPort);
  if (failed) NoteLineLost(failed, error);
  return !failed && got == 1;
}

void CSerialPort::Notify(UINT message, WPARAM wParam) const {
  SendMessageA(m_pNotifyWnd, message, wParam, static_cast<LPARAM>(m_nPort));
}

void CSerialPort::NoteLineLost(const char* operation, DWORD error) {
  if (m_bLineLost) return;
  m_bLineLost = true;
  ReportError(operation, error);
}

void CSerialPort::ReportFailure(const char* operation) { ReportError(operation, GetLastError()); }

void CSerialPort::ReportError(const char* operation, DWORD error) const {
  const std::string text = FailureText(operation, error, m_nPort);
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
