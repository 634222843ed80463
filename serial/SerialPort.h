// One serial device ("COM1".."COM9") for the program: opening and configuring it, the
// listener thread that waits for line events and hands every received byte to the owner
// window, the sends the UI thread queues, and failure messages.
//
// Threads: Open, StartListener, StopListening, QueueSend and destruction run on the UI
// thread (the owner window's thread); ListenerProc, DrainInput and FlushSend on the
// listener. m_csPort guards every operation on the device handle and the send buffer.
//
// The port object is here (SerialPort.cpp); the listener's loop and reading are in
// PortListener.cpp; what a failure means is decided in PortFailure.h.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "framework/Handle.h"
#include "framework/WorkerThread.h"
#include "serial/PortFailure.h"
#include "serial/PortMessages.h"

class CSerialPort {
 public:
  // Shows one failure text; the program uses a modal error box, tests may count them.
  using FailureBoxFn = void (*)(const char* text, const char* caption);
  // Tests only: asked before each listener or write operation; a non-zero result makes that
  // operation fail with this error code instead of calling the system.
  using FaultFn = DWORD (*)(PortOp op);

  static constexpr UINT SEND_BUFFER_SIZE = 512;
  static constexpr DWORD PURGE_ALL = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  static constexpr DWORD LISTENER_EXIT_CODE = 100;

  CSerialPort();
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Opens "COM<portNumber>" exclusively and configures it (115200 8N1, RTS enabled, 1 s
  // timeouts). True when the device was opened, even if configuring it failed (each such
  // failure has been shown). An earlier listener is ended and the earlier device closed
  // first. Does not start a listener.
  bool Open(HWND owner, UINT portNumber);
  // Starts ListenerProc for this port and keeps the thread; call after a successful Open.
  bool StartListener();
  // Asks the listener to end; the device stays open until the next Open or destruction.
  void StopListening();
  // Copies `count` bytes into the send buffer and asks the listener to write them.
  // Writes nothing and returns false when count is 0 or over the buffer, or before Open.
  bool QueueSend(const BYTE* bytes, UINT count);
  // Performs the queued write; listener thread only.
  void FlushSend();
  // Shows the failure message for the calling thread's last system error.
  void ReportFailure(const char* operation);

  // Listener thread procedure; `param` is the CSerialPort. Ends its thread with exit code 100.
  static UINT ListenerProc(void* param);
  // Reads until the input queue is empty, notifying each byte; listener thread only.
  void DrainInput();

  bool IsListening() const { return m_bListening.load(); }

  // The failure text for `operation` and system error `error` on port `port`.
  static std::string FailureText(const char* operation, DWORD error, UINT port);
  // Replaces how failure texts are shown; null restores the modal error box. Returns the
  // previous function.
  static FailureBoxFn SetFailureBox(FailureBoxFn show);
  // Tests only: installs a fault function (null: none). Returns the previous one.
  static FaultFn SetFaultHook(FaultFn fault);

 private:
  friend class CSerialPortProbe;  // test access to the listener's state

  enum class Wake { Stop, LineEvent, Send, Failed };

  // The port object (SerialPort.cpp).
  void WaitForListenerEnd();
  bool ListenerAlive() const;
  bool PrepareEvents();
  bool ConfigureDevice(const char* settings, PortFailure& failure);
  void ShowFailure(const PortFailure& failure) const;

  // The listener (PortListener.cpp).
  void RunListener();
  void ArmLineEventWait();
  Wake WaitForWork();
  void OnLineEvent();
  void EndLineWait();
  bool AwaitLineWaitEnd(DWORD timeoutMs);
  bool StopRequested() const;
  bool ReadLineStatus(COMSTAT& status, bool locked = true);
  bool ReadOneByte(BYTE& byte);
  void Notify(UINT message, WPARAM wParam) const;
  // Runs one operation of the listener or the write; ERROR_SUCCESS or the error code read
  // right after it (or the fault a test injected).
  template <typename Call>
  static DWORD Attempt(PortOp op, Call call);
  // Counts the outcome of `op`: true on success; on failure shows it (once the line is lost,
  // nothing more) and, when the line has just been lost, stops watching it.
  bool Check(PortOp op, const char* operation, DWORD code);
  void LoseLine();

  UINT32 m_nSendLen = 0;
  std::unique_ptr<framework::CWorkerThread> m_pListener;
  framework::CCriticalSection m_csPort;
  std::atomic<bool> m_bListening{false};
  framework::CHandle m_hStopEvent;
  framework::CHandle m_hPort;
  framework::CHandle m_hSendEvent;
  HANDLE m_hWaitSet[3] = {nullptr, nullptr, nullptr};  // stop, comm, send (owned above)
  OVERLAPPED m_ovIo = {};  // line-event wait and one-byte reads; its event is the comm event
  COMMTIMEOUTS m_timeouts = {};
  DCB m_dcb = {};
  HWND m_pNotifyWnd = nullptr;
  UINT32 m_nPort = 0;
  std::unique_ptr<BYTE[]> m_pSendBuf;
  DWORD m_dwEventMask = 0;
  UINT32 m_nSendBufSize = 0;

  // Owner of m_ovIo's event (the comm event).
  framework::CHandle m_hCommEvent;
  // Writes use their own record and event, so a send never disturbs a pending line-event wait.
  framework::CHandle m_hWriteEvent;
  OVERLAPPED m_ovWrite = {};
  // Listener thread only. The line-event wait writes the fired events here when it completes,
  // possibly after the call that started it has returned.
  DWORD m_dwFiredEvents = 0;
  // A line-event wait is outstanding on m_ovIo: a second one must not be started, and the
  // listener must see it completed before it ends.
  std::atomic<bool> m_bLineWaitPending{false};
  // Listener thread only: failures in a row and whether the line is lost.
  CLineHealth m_lineHealth;
};
