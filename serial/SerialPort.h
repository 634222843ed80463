// One serial device ("COM1".."COM4096", see PortNames.h) for the program: opening and
// configuring it, the listener of each connection (PortListener.h), which takes the sends the
// UI thread queues and the requests to stop, and the failures both meet, handed to the sink its
// owner gives it (PortFailure.h).
//
// Threads: every member here runs on the UI thread (the owner window's thread); the listener
// runs on its own. Each connection's device and the lock around every call on it (CPortLine)
// are shared by the port and that connection's listener. The UI thread never waits without a
// bound: not for the lock (the listener may be inside a driver call that never returns), and
// not for a listener, which it gives up on after a bound and never waits for while the
// listener is in its failure sink (the owner's box is up, waiting for the operator). A listener
// given up on keeps its share of the line and closes the device when it ends.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "framework/Handle.h"
#include "serial/PortFailure.h"
#include "serial/PortLine.h"
#include "serial/PortListener.h"
#include "serial/PortMessages.h"

class CSerialPort {
 public:
  static constexpr UINT SEND_BUFFER_SIZE = CPortListener::SEND_BUFFER_SIZE;
  static constexpr DWORD LISTENER_EXIT_CODE = CPortListener::EXIT_CODE;
  // How long the UI thread waits for a listener to end before it gives up on it (box time
  // aside: it does not wait under a box at all). Every wait of the listener has a shorter
  // bound of its own, so only a driver call that does not return outlasts it.
  static constexpr DWORD LISTENER_END_BOUND_MS = 3000;
  // How long a close tries for the lock; without it the device is left to the listener.
  static constexpr DWORD CLOSE_LOCK_BOUND_MS = 200;

  // `failures` hears of every failure of this port and of its listeners, on the thread that met
  // it (PortFailureSink); each listener gets its own copy of it.
  explicit CSerialPort(PortFailureSink failures);
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // The device of port <portNumber>, by its name (PortDeviceName), opened exactly as a
  // connection opens it: for reading and writing, exclusively, only if it exists, for
  // overlapped I/O. Empty when it cannot be opened (absent, held by another program, or a
  // number outside the range, with ERROR_INVALID_NAME as the last error).
  static framework::CHandle OpenDevice(UINT portNumber);

  // Opens "COM<portNumber>" and configures every setting of the line (115200 8N1, no flow
  // control of any kind, RTS and DTR on, 1 s timeouts), whatever another program left there.
  // True when the device is open. A setting that could not be made does not close it again:
  // its failure has gone to the sink, naming the call, and the port stays this program's while
  // the operator decides.
  // An earlier listener is ended (or given up on) and the earlier device closed first.
  // Does not start a listener.
  bool Open(HWND owner, UINT portNumber);
  // The error with which the last Open could not open the device; ERROR_SUCCESS after one that
  // could.
  DWORD OpenError() const { return m_dwOpenError; }
  // Starts the listener of this connection; call after a successful Open. When it cannot
  // start, the device is closed: nothing holds it for a connection that did not happen.
  bool StartListener();
  // Asks the listener to end but keeps the device: the port is opened exclusively, so holding
  // it means no other program takes it between a stop and this program's next connection
  // (Open, or destruction, closes it). Nothing without a listener.
  void StopListening();
  // Before a new connection: asks an earlier listener to end and waits for it, up to `boundMs`.
  // One still running then is inside a driver call and is given up on: it keeps its share of
  // the line and closes its device when the call returns (PortGivenUp names that port), and
  // tells nobody anything any more. False, with nothing changed, only while it is in its
  // failure sink: a box there waits for the operator.
  bool EndEarlierListener(DWORD boundMs);
  // The port of the last listener given up on while its line may still hold the device; 0
  // once that line has gone (the device closed), or when none was given up on.
  UINT PortGivenUp() const { return m_pLineGivenUp.expired() ? 0 : m_nPortGivenUp; }
  // For WM_PORT_LISTENER_END: once the listener of a lost line has ended, closes the device, so
  // that a re-plugged adapter can come back (many drivers cannot bring it back while the old
  // handle is open) and nothing holds the vanished line. Does nothing otherwise (a notice from
  // an earlier connection).
  void CloseLostLine();
  // Hands `count` bytes to the listener to write (CPortListener::Queue). Writes nothing and
  // returns false when count is 0 or over SEND_BUFFER_SIZE, with no listener running for this
  // connection (a send is for the connection it was made in), or when the listener keeps the
  // lock beyond its bound, is in its failure sink, or the bytes still to be written leave no
  // room; QueueError then says which (ERROR_INVALID_PARAMETER, ERROR_NOT_READY, ERROR_TIMEOUT,
  // ERROR_BUSY).
  bool QueueSend(const BYTE* bytes, UINT count);
  // The bytes queued and not yet handed to the driver are never written
  // (CPortListener::Withdraw).
  void WithdrawSend();
  DWORD QueueError() const { return m_dwQueueError; }
  // The port number of the last Open, named in its failures.
  UINT PortNumber() const { return m_nPort; }

  bool IsListening() const { return m_pListener && m_pListener->IsListening(); }
  // The port whose device this program holds open (connected, or disconnected by the operator,
  // which keeps it); 0 when none.
  UINT HeldPort() const { return m_pLine && m_pLine->device ? m_nPort : 0; }

 private:
  friend class CSerialPortProbe;  // test access to the port's state

  void EndListener();
  bool WaitForListenerEnd(DWORD boundMs);
  void AbandonListener();
  void CloseDevice();
  std::optional<PortFailure> Configure(HANDLE device) const;

  PortFailureSink m_failures;
  std::shared_ptr<CPortListener> m_pListener;
  std::shared_ptr<CPortLine> m_pLine;
  HWND m_pNotifyWnd = nullptr;
  UINT32 m_nPort = 0;
  // The line events configured on the device, which the listener sets again after a wait.
  DWORD m_dwEventMask = 0;
  DWORD m_dwOpenError = ERROR_SUCCESS;
  DWORD m_dwQueueError = ERROR_SUCCESS;
  // The line of the last listener given up on, held by that listener alone.
  std::weak_ptr<CPortLine> m_pLineGivenUp;
  UINT m_nPortGivenUp = 0;
};
