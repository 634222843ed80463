// CPortListener: the thread that serves one connection. It waits for a stop request, a line
// event or a send request, and wakes about once a second besides to ask the device whether it
// is still there: some drivers never end a pending wait when their adapter is pulled out. Bytes
// are read one at a time and each is handed to the owner window synchronously, so the window
// sees them in order and the frame assembler stays on the UI thread alone.
//
// Ownership: the listener owns its requests (stop and send events), the bytes queued for
// sending, its overlapped records and the line's health, so a connection's requests end with
// it and none is left for the next connection to undo. The device and the lock around every
// call on it (CPortLine, PortLine.h) are shared with the port, each holding a reference, and the thread
// holds one on the listener itself: a listener the port had to give up on (stuck in a driver
// call) keeps everything it touches alive, and whichever of them lets go last closes the device.
//
// Failures: every failure goes through one check: the error code read at once, the device
// asked twice (with a short pause between, LineProbe.h) whether it still answers, the outcome
// classified (PortFailure.h), counted, and handed to the failure sink it was given, on this
// thread: while the sink has it (the owner's box is up), the listener waits, and says so
// (ShowingFailure). A lost line is handed on in this order: the owner window hears of it first
// (WM_PORT_LINELOST), the pending line-event wait is ended within a bound, then the sink hears
// of the failure; then the listener ends and posts WM_PORT_LISTENER_END, so that the port can
// close the device. Every wait of the listener has a bound, and no wait for a completion
// happens under the lock: only the calls themselves do (reads and writes: OverlappedCall.h).
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "framework/Handle.h"
#include "framework/WorkerThread.h"
#include "serial/LineProbe.h"
#include "serial/OverlappedCall.h"
#include "serial/PortFailure.h"
#include "serial/PortLine.h"

class CPortListener : public std::enable_shared_from_this<CPortListener> {
 public:
  static constexpr DWORD EXIT_CODE = 100;
  static constexpr UINT SEND_BUFFER_SIZE = 512;

  // How long the UI thread tries for the lock to queue a send: a click that cannot have it by
  // then (the listener is inside a driver call that does not return) is refused. Every other
  // holder keeps the lock for one short driver call (microseconds, a fraction of a millisecond
  // under Wine), so the bound is far above any honest wait, and short enough that the click
  // still feels immediate (a tenth of a second) when a driver hangs.
  static constexpr DWORD QUEUE_LOCK_BOUND_MS = 80;
  // The pause between the two probes of the device (LineProbe.h).
  static constexpr DWORD PROBE_RETRY_MS = CLineProbe::RETRY_MS;

  // What the listener is given. `line` is shared with the port; the listener also holds its
  // lock over its queued bytes, which a write copies while it holds it.
  struct Line {
    std::shared_ptr<CPortLine> line;
    HWND notifyWnd;
    UINT32 port;
    DWORD eventMask;  // the one the port configured; ending a line-event wait sets it again
    PortFailureSink failures;  // hears of each failure, on this listener's thread
  };

  explicit CPortListener(Line line);
  // Only once its thread has ended (or never ran). Lets go of the line first, which closes the
  // device when the port has already given it up.
  ~CPortListener();
  CPortListener(const CPortListener&) = delete;
  CPortListener& operator=(const CPortListener&) = delete;

  // Makes the stop and send events and starts the thread (ListenerProc), which holds a
  // reference to this listener until it ends; false when any of them, or the overlapped
  // records' events, could not be made. Only for a listener held by a shared_ptr.
  bool Start();
  // UI thread: asks the thread to end; it ends on its own, within its bounds. Nothing before
  // Start.
  void RequestStop();
  // UI thread: copies `count` bytes to be written, after any the thread has yet to write, and
  // wakes the thread: ERROR_SUCCESS. Queues nothing and returns why when count is 0 or over
  // SEND_BUFFER_SIZE (ERROR_INVALID_PARAMETER), before Start or once the thread has been asked
  // to end or has ended (ERROR_NOT_READY: a send is for the connection it was made in), while
  // the thread is in its failure sink (ERROR_BUSY: a box is up there, and the bytes would go
  // out only once the operator has dismissed it, long after the screen has moved on), when the
  // bytes still to be written leave no room for them (ERROR_BUSY), or when the lock cannot be
  // had within QUEUE_LOCK_BOUND_MS (ERROR_TIMEOUT).
  DWORD Queue(const BYTE* bytes, UINT count);
  // UI thread: the bytes queued but not yet taken for a write are never written (a start the
  // screen has given up on). One already handed to the driver goes out. Takes effect at once,
  // without the lock: the thread drops them before its next write, a Queue before appending.
  void Withdraw() { m_bWithdrawn = true; }
  // UI thread: the port has given up on this listener (stuck in a driver call): from now on it
  // tells nobody anything, no byte, no notice and no failure, whatever its calls return.
  void Silence() { m_bSilenced = true; }
  // The bound of a write of `bytes` bytes: the port's write timeouts (1 s a byte and 1 s more)
  // end it within that, with a second to spare; only a driver that ignores them meets it.
  static DWORD WriteBoundMs(UINT bytes) { return 1000 * bytes + 2000; }
  // True from Start until the thread has ended, also while it has yet to begin running.
  bool Alive() const;
  bool IsListening() const { return m_bListening.load(); }
  // True while the listener is in its failure sink (a box is up there, waiting for the
  // operator).
  bool ShowingFailure() const { return m_bShowingFailure.load(); }
  // Whether the line was lost; read once the listener no longer counts as listening.
  bool LineLost() const { return m_lineHealth.Lost(); }
  HANDLE Thread() const { return m_pThread ? m_pThread->Get() : nullptr; }

  // Thread procedure; `param` is a heap-held shared_ptr to the CPortListener, which the thread
  // takes over. Ends its thread with exit code 100.
  static UINT ListenerProc(void* param);

 private:
  friend class CPortListenerProbe;  // test access to the listener's state

  // Named slots of the wait set, in the order of precedence: a wait reports the lowest slot
  // signalled. A stop request comes first so that a busy line never keeps the listener from
  // ending, and a line event before a send because a write purges the line first: bytes
  // already received are handed on before that purge could discard them.
  enum class Slot : DWORD { Stop, LineEvent, Send, Count };
  static constexpr DWORD SLOTS = static_cast<DWORD>(Slot::Count);
  // What woke the listener: a slot, the watchdog's timeout, or a wait that failed (the line is
  // lost then).
  enum class Wake { Stop, LineEvent, Send, Watchdog, Failed };
  // The line-event wait: idle, outstanding on its record, or outstanding after the listener
  // gave up ending it (then it is never started again, nor waited for again).
  enum class LineWait { Idle, Pending, Abandoned };
  // The line-event wait's record and what the system writes there when the wait completes
  // (possibly after the call that started it has returned).
  struct LineWaitRecord {
    framework::COverlappedIo io;
    DWORD firedEvents = 0;
  };
  // The write's record, the bytes queued for the next write (guarded by the line's lock: the
  // UI thread appends to them, the thread takes them all) and the bytes of the write under way
  // (the listener's alone, so the UI thread may queue while a write waits for its completion
  // outside the lock): a write the driver never ends keeps its bytes with it.
  // The read's record and the byte it reads into: a read the driver never ends writes there,
  // never into the thread's stack.
  struct ReadRecord {
    framework::COverlappedIo io;
    BYTE byte = 0;
  };
  struct WriteRecord {
    framework::COverlappedIo io;
    std::array<BYTE, SEND_BUFFER_SIZE> sendBuf{};
    UINT32 sendLen = 0;
    std::array<BYTE, SEND_BUFFER_SIZE> writing{};
    UINT32 writingLen = 0;
  };

  bool MakeRequestEvents();
  void Run();
  void Listen();
  void OnFault(const char* description);
  void ArmLineEventWait();
  Wake WaitForWork();
  void OnLineEvent();
  DWORD LineWaitOutcome();
  void NotifyEvents();
  void DrainInput();
  void FlushSend();
  bool ReadLineStatus(COMSTAT& status);
  bool ReadOneByte(BYTE& byte);
  void Finish(COverlappedCall& call, PortOp completion, DWORD boundMs, COverlappedCall::OnStop onStop);
  bool Settle(const COverlappedCall& call, const PortStep& start, const PortStep& completion);
  bool Check(const PortStep& step, DWORD code);
  CLineProbe LineProbe() const;
  COverlappedCall::Line OverlappedLine() const;
  void CheckDeviceAnswers();
  bool DeviceAnswers();
  void Report(const PortFailure& failure, CLineHealth::Verdict verdict);
  void Tell(const PortFailureReport& report);
  void LoseLine();
  void EndLineWait();
  bool AwaitLineWaitEnd(DWORD timeoutMs);
  bool StopRequested() const;
  bool SendRequested() const;
  void TakeWithdrawal();
  void Notify(UINT message, WPARAM wParam) const;
  PortCall LineWaitCall() const;

  Line m_line;
  // The line's device, as long as the listener lives (the line keeps it open until then).
  const HANDLE m_hDevice;
  framework::CHandle m_hStopEvent;
  framework::CHandle m_hSendEvent;
  std::unique_ptr<framework::CWorkerThread> m_pThread;
  std::atomic<bool> m_bListening{false};
  std::atomic<bool> m_bShowingFailure{false};
  std::atomic<bool> m_bSilenced{false};
  std::atomic<bool> m_bWithdrawn{false};
  // Held by pointer: should the driver never end an operation, its record is left to it.
  std::unique_ptr<LineWaitRecord> m_pLineWait = std::make_unique<LineWaitRecord>();
  // Reads and writes have records of their own: both happen while the line-event wait is
  // pending (reads right after it is armed, writes whenever the UI thread queues one).
  std::unique_ptr<ReadRecord> m_pRead = std::make_unique<ReadRecord>();
  std::unique_ptr<WriteRecord> m_pWrite = std::make_unique<WriteRecord>();
  // A read or write that did not end even when cancelled (the line is lost then).
  framework::COverlappedIo* m_pStuckIo = nullptr;
  HANDLE m_waitSet[SLOTS] = {};
  // Listener thread only (the UI thread reads them once the thread has ended).
  std::atomic<LineWait> m_lineWait{LineWait::Idle};
  CLineHealth m_lineHealth;
};
