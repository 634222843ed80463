// CPortListener: the listener of one connection. Its thread waits for a stop request, a line
// event or a send request; it reads every received byte one at a time and hands each to the
// owner window as a synchronous notification, and it performs the writes the UI thread
// queues. It owns what only it uses: the overlapped records (each with its event), its wait
// set and the line's health; the port lends it the device, the lock, the stop and send events
// and the send buffer for the connection (Line).
//
// Every failure goes through one check: the error code read at once, classified
// (PortFailure.h), shown, counted, and a lost line handed on: the owner window hears of it
// first, then the pending line-event wait is ended within a bound, whatever the driver does.
// The listener never leaves an operation pending that it could end; a wait the driver would not
// end keeps its record alive until the device is closed (the port closes it first).
#pragma once

#include <windows.h>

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

  // What the port lends its listener; all of it outlives the listener. `lock` guards the
  // device and the send buffer.
  struct Line {
    HANDLE device;
    framework::CCriticalSection& lock;
    HANDLE stopEvent;
    HANDLE sendEvent;
    const BYTE* sendBuffer;
    const UINT32& sendLength;
    HWND notifyWnd;
    UINT32 port;
    DWORD eventMask;
  };

  explicit CPortListener(const Line& line);
  // Only once its thread has ended (or never ran) and the device has been closed.
  ~CPortListener();
  CPortListener(const CPortListener&) = delete;
  CPortListener& operator=(const CPortListener&) = delete;

  // Starts the thread (ListenerProc); false when it or the listener's events could not be made.
  bool Start();
  // True from Start until the thread has ended, also while it has yet to begin running.
  bool Alive() const;
  bool IsListening() const { return m_bListening.load(); }
  HANDLE Thread() const { return m_pThread ? m_pThread->Handle() : nullptr; }

  // Thread procedure; `param` is the CPortListener. Ends its thread with exit code 100.
  static UINT ListenerProc(void* param);

 private:
  friend class CPortListenerProbe;  // test access to the listener's state

  // Named slots of the wait set; when several are signalled the lowest wins, so stop beats a
  // line event, which beats a send.
  enum class Slot : DWORD { Stop, LineEvent, Send, Count };
  static constexpr DWORD SLOTS = static_cast<DWORD>(Slot::Count);
  // The slots a wait watches, in slot order.
  struct Watched {
    HANDLE handles[SLOTS];
    Slot slots[SLOTS];
    DWORD count;
  };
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

  void Run();
  void ArmLineEventWait();
  Watched WatchedSlots() const;
  // The slot that woke the listener; none when the wait failed (the line is lost then).
  std::optional<Slot> WaitForWork();
  void OnLineEvent();
  void DrainInput();
  void FlushSend();
  bool ReadLineStatus(COMSTAT& status);
  bool ReadOneByte(BYTE& byte);
  template <typename StartCall>
  IoOutcome RunOverlapped(framework::COverlappedIo& io, PortOp start, PortOp completion, StartCall startCall);
  bool Settle(const PortStep& start, const PortStep& completion, const IoOutcome& outcome);
  bool Check(const PortStep& step, DWORD code);
  void LoseLine();
  void EndLineWait();
  bool AwaitLineWaitEnd(DWORD timeoutMs);
  bool StopRequested() const;
  void Notify(UINT message, WPARAM wParam) const;

  Line m_line;
  std::unique_ptr<framework::CWorkerThread> m_pThread;
  std::atomic<bool> m_bListening{false};
  // Held by pointer: should the driver never end a wait, the record is left to it.
  std::unique_ptr<LineWaitRecord> m_pLineWait = std::make_unique<LineWaitRecord>();
  // Reads use the line-event wait's record once that wait has completed; writes their own, so
  // a send never disturbs a pending line-event wait.
  framework::COverlappedIo m_writeIo;
  HANDLE m_waitSet[SLOTS] = {};
  // Listener thread only (the UI thread reads them once the thread has ended).
  std::atomic<LineWait> m_lineWait{LineWait::Idle};
  CLineHealth m_lineHealth;
};
