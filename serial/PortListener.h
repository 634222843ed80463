// CPortListener: the listener of one connection. Its thread waits for a stop request, a line
// event or a send request, and wakes about once a second besides to ask the device whether it
// is still there (some drivers never end a pending wait when their adapter is pulled out). It
// reads every received byte one at a time and hands each to the owner window as a synchronous
// notification, and it performs the writes the UI thread queues. It owns what only it uses: its
// stop and send requests (an event each, made when it starts), the bytes queued for sending,
// the overlapped records (each with its event) and the line's health. The port asks it for a
// stop or a send through RequestStop and Queue, and lends it only what both use (Line): the
// device, which the port opens and closes, the lock around every operation on that device, the
// owner window, the port number and the event mask the port configured. So each connection's
// requests end with its listener: none is left for the next connection to undo.
//
// Every failure goes through one check: the error code read at once, the device probed,
// the outcome classified (PortFailure.h), shown and counted. A lost line is handed on in this
// order: the owner window hears of it first (WM_PORT_LINELOST), then the pending line-event wait
// is ended within a bound, then the failure is shown; then the listener ends and posts
// WM_PORT_LISTENER_END, so that the port can close the device. Every wait of the listener has a
// bound; a wait or an operation the driver would not end keeps its record alive until the device
// is closed (the port closes it first).
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "framework/Handle.h"
#include "framework/WorkerThread.h"
#include "serial/PortFailure.h"

// Every purge of this program: abort and clear both directions.
constexpr DWORD PURGE_ALL = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

class CPortListener {
 public:
  static constexpr DWORD EXIT_CODE = 100;
  static constexpr UINT SEND_BUFFER_SIZE = 512;

  // What the port lends its listener; all of it outlives the listener. `lock` guards every
  // operation on the device; the listener also holds it over its queued bytes, which a write
  // reads while it lasts.
  struct Line {
    HANDLE device;
    framework::CCriticalSection& lock;
    HWND notifyWnd;
    UINT32 port;
    DWORD eventMask;  // the one the port configured; ending a line-event wait sets it again
  };

  explicit CPortListener(const Line& line);
  // Only once its thread has ended (or never ran) and the device has been closed.
  ~CPortListener();
  CPortListener(const CPortListener&) = delete;
  CPortListener& operator=(const CPortListener&) = delete;

  // Makes the stop and send events and starts the thread (ListenerProc); false when any of
  // them, or the overlapped records' events, could not be made.
  bool Start();
  // UI thread: asks the thread to end; it ends on its own, within its bounds. Nothing before
  // Start.
  void RequestStop();
  // UI thread: copies `count` bytes to be written and wakes the thread. Queues nothing and
  // returns false when count is 0 or over SEND_BUFFER_SIZE, or before Start.
  bool Queue(const BYTE* bytes, UINT count);
  // True from Start until the thread has ended, also while it has yet to begin running.
  bool Alive() const;
  bool IsListening() const { return m_bListening.load(); }
  // True while the listener shows a failure box (it waits for the operator then).
  bool ShowingFailure() const { return m_bShowingFailure.load(); }
  // Whether the line was lost; read once the listener no longer counts as listening.
  bool LineLost() const { return m_lineHealth.Lost(); }
  HANDLE Thread() const { return m_pThread ? m_pThread->Handle() : nullptr; }

  // Thread procedure; `param` is the CPortListener. Ends its thread with exit code 100.
  static UINT ListenerProc(void* param);

 private:
  friend class CPortListenerProbe;  // test access to the listener's state

  // Named slots of the wait set; when several are signalled the lowest wins, so stop beats a
  // line event, which beats a send.
  enum class Slot : DWORD { Stop, LineEvent, Send, Count };
  static constexpr DWORD SLOTS = static_cast<DWORD>(Slot::Count);
  // What woke the listener: a slot, the watchdog's timeout, or a wait that failed (the line is
  // lost then).
  enum class Wake { Stop, LineEvent, Send, Watchdog, Failed };
  // The line-event wait: idle, outstanding on its record, or outstanding after the listener
  // gave up ending it (then it is never started again, nor waited for again).
  enum class LineWait { Idle, Pending, Abandoned };
  // One overlapped operation's outcome: the start's code and, once it was pending, the
  // completion's.
  struct IoOutcome {
    DWORD startCode;
    bool waited;
    DWORD completionCode;
    DWORD transferred;
  };
  // The line-event wait's record and what the system writes there when the wait completes
  // (possibly after the call that started it has returned).
  struct LineWaitRecord {
    framework::COverlappedIo io;
    DWORD firedEvents = 0;
  };
  // The write's record and the bytes queued for it, guarded by m_line.lock (the UI thread
  // fills them, a write reads them): a write the driver never ends keeps its bytes with it.
  struct WriteRecord {
    framework::COverlappedIo io;
    std::array<BYTE, SEND_BUFFER_SIZE> sendBuf{};
    UINT32 sendLen = 0;
  };

  bool MakeRequestEvents();
  void Run();
  void Listen();
  void OnFault(const char* description);
  void ArmLineEventWait();
  Wake WaitForWork();
  void OnLineEvent();
  void NotifyEvents();
  void DrainInput();
  void FlushSend();
  bool ReadLineStatus(COMSTAT& status);
  bool ReadOneByte(BYTE& byte);
  template <typename StartCall>
  IoOutcome RunOverlapped(framework::COverlappedIo& io, PortOp start, PortOp completion, StartCall startCall);
  bool AwaitCompletion(framework::COverlappedIo& io, DWORD& transferred);
  bool Settle(const PortStep& start, const PortStep& completion, const IoOutcome& outcome);
  bool Check(const PortStep& step, DWORD code);
  std::optional<PortFailure> Probe();
  void CheckDeviceAnswers();
  void Report(const PortFailure& failure, CLineHealth::Verdict verdict);
  void ShowFailure(const PortFailure& failure);
  void LoseLine();
  void EndLineWait();
  bool AwaitLineWaitEnd(DWORD timeoutMs);
  bool StopRequested() const;
  void Notify(UINT message, WPARAM wParam) const;
  PortCall LineWaitCall() const;

  Line m_line;
  framework::CHandle m_hStopEvent;
  framework::CHandle m_hSendEvent;
  std::unique_ptr<framework::CWorkerThread> m_pThread;
  std::atomic<bool> m_bListening{false};
  std::atomic<bool> m_bShowingFailure{false};
  // Held by pointer: should the driver never end an operation, its record is left to it.
  std::unique_ptr<LineWaitRecord> m_pLineWait = std::make_unique<LineWaitRecord>();
  // Reads and writes have records of their own: both happen while the line-event wait is
  // pending (reads right after it is armed, writes whenever the UI thread queues one).
  std::unique_ptr<framework::COverlappedIo> m_pReadIo = std::make_unique<framework::COverlappedIo>();
  std::unique_ptr<WriteRecord> m_pWrite = std::make_unique<WriteRecord>();
  // A read or write that did not end even when cancelled (the line is lost then).
  framework::COverlappedIo* m_pStuckIo = nullptr;
  HANDLE m_waitSet[SLOTS] = {};
  // Listener thread only (the UI thread reads them once the thread has ended).
  std::atomic<LineWait> m_lineWait{LineWait::Idle};
  CLineHealth m_lineHealth;
};
