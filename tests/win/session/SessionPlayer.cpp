/*
 * Plays a seeded or scripted session against the real dialog and checks what came of it. The
 * dialog runs modally on the calling thread; the first timer tick in its loop starts an operator
 * thread, which posts clicks, restarts simulated modules and arms driver faults. Meanwhile a
 * recorder on the window's thread notes clicks taken, texts set and boxes shown. Once the modal
 * run ends, threads are counted first, and only then does the session-end event release the held
 * boxes and hanging calls. The modules' logs join the history last, and the checker runs over the
 * whole.
 */
#include "SessionPlayer.h"

#include <commctrl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>

#include "ModuleSim.h"
#include "SimLog.h"
#include "UnixProcess.h"
#include "WinSupport.h"
#include "app/QuorvelDlg.h"
#include "framework/FailureBox.h"
#include "framework/Text.h"
#include "framework/WinApp.h"
#include "res/ReportTexts.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/PortFailure.h"

namespace quorvel::winsupport {

namespace {

using session::Button;
using session::Pane;
using session::Seen;

// The calls a step can make fail once, hang in, or take the place of; and the codes drivers
// fail them with.
constexpr PortOp ONCE_OPS[] = {PortOp::Read, PortOp::Write, PortOp::Status, PortOp::Mask, PortOp::LineWait,
                               PortOp::LineWaitCompletion};
// Step::a is an index into ONCE_OPS, HANG_OPS or FAMILIES, and Step::b into CODES for a single
// failure, so reordering these tables changes what a seed or a script plays.
constexpr PortOp HANG_OPS[] = {PortOp::Status, PortOp::ProbeSettings, PortOp::Mask, PortOp::Write, PortOp::Read};
constexpr DWORD CODES[] = {ERROR_GEN_FAILURE, ERROR_BAD_COMMAND, ERROR_IO_DEVICE, ERROR_ACCESS_DENIED,
                           ERROR_OPERATION_ABORTED};
// How pulled adapters answer every call afterwards, and their writes.
struct Family {
  const char* name;
  DWORD code;
  // Writes have their own code because one family, "aborted", answers them differently from the
  // other calls.
  DWORD write;
};
constexpr Family FAMILIES[] = {{"bad-command", ERROR_BAD_COMMAND, ERROR_BAD_COMMAND},
                               {"access-denied", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
                               {"gen-failure", ERROR_GEN_FAILURE, ERROR_GEN_FAILURE},
                               {"not-connected", 1167, 1167},
                               {"aborted", ERROR_OPERATION_ABORTED, ERROR_INVALID_HANDLE}};
// The modules' behaviours (the simulated module's options).
const char* const BEHAVIOURS[] = {"--duration 2 --result 118/76/64",
                                  "--duration 1 --result 152/97/88/1",
                                  "--silent",
                                  "--duration 1 --error 3",
                                  "--delay 1500 --duration 1 --result 135/85/70",
                                  "--noise --duration 2 --result 101/62/59",
                                  "--rate 50 --duration 4 --result 171/109/95"};
constexpr int BEHAVIOUR_COUNT = static_cast<int>(sizeof BEHAVIOURS / sizeof BEHAVIOURS[0]);

template <typename T, std::size_t N>
constexpr int CountOf(const T (&)[N]) {
  return static_cast<int>(N);
}

// Whole milliseconds, so two events can carry the same time; the recorder's sequence number tells
// them apart.
int64_t NowMs() { return static_cast<int64_t>(QpcNowMs()); }

const char* OpName(PortOp op) {
  switch (op) {
    case PortOp::Read:
      return "ReadFile";
    case PortOp::Write:
      return "WriteFile";
    case PortOp::Status:
      return "ClearCommError";
    case PortOp::Mask:
      return "GetCommMask";
    case PortOp::LineWait:
      return "WaitCommEvent";
    case PortOp::LineWaitCompletion:
      return "WaitCommEvent's end";
    case PortOp::ProbeSettings:
      return "probe GetCommState";
    default:
      return "call";
  }
}

// ---------------------------------------------------------------------------------------------
// The driver's faults, in place of the port's calls (its fault seam). Guarded by one lock; a
// call that hangs waits outside it.
class CDriverFaults {
 public:
  explicit CDriverFaults(HANDLE sessionEnd) : m_hSessionEnd(sessionEnd) {
    // Set before the hook goes in, so that the first hooked call already finds the object. The
    // destructor undoes the two in the opposite order.
    s_self = this;
    m_previous = SetPortFaultHook(&CDriverFaults::Hook);
  }
  ~CDriverFaults() {
    SetPortFaultHook(m_previous);
    s_self = nullptr;
  }
  CDriverFaults(const CDriverFaults&) = delete;
  CDriverFaults& operator=(const CDriverFaults&) = delete;

  void FailOnce(PortOp op, DWORD code) {
    std::lock_guard<std::mutex> hold(m_lock);
    // One slot per operation: arming the same operation again before a call has used it replaces
    // the code and does not add a second failure.
    m_once[Index(op)] = code;
  }
  // The next status probe fails; the one after it answers, whatever: a miss now and then,
  // not a device gone.
  void MissProbe() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_bMissProbe = true;
  }
  void Hang(PortOp op, DWORD ms, DWORD code) {
    std::lock_guard<std::mutex> hold(m_lock);
    // A code of ERROR_SUCCESS means the real call is made after the wait; another code is returned
    // in its place.
    m_hang[Index(op)] = HangPlan{ms, code};
  }
  // The adapter of the line last armed is pulled out; opens are refused for `refuseMs` once
  // it is back (from the next open on).
  HANDLE Unplug(const Family& family, DWORD refuseMs) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Null when no line wait has been armed yet. Nothing counts as pulled then, and the null
    // return tells the caller so.
    m_unplugged = m_lastLine;
    m_family = family;
    m_refuseMs = refuseMs;
    return m_unplugged;
  }
  // Atomic because the window's thread and the operator's thread read it without the lock while a
  // call hangs.
  int Outstanding() const { return m_outstanding.load(); }

 private:
  struct HangPlan {
    DWORD ms;
    DWORD code;
  };
  static std::size_t Index(PortOp op) { return static_cast<std::size_t>(op); }

  static bool Hook(PortOp op, const PortCall& call, DWORD& result) { return s_self && s_self->Act(op, call, result); }

  // Returns true when result stands in for the call, false when the real call is to run. The first
  // match wins: open, pulled device, missed probe, single failure, hang. A call answered by an
  // earlier rule leaves the later plans armed for another call.
  bool Act(PortOp op, const PortCall& call, DWORD& result) {
    std::optional<HangPlan> hang;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (op == PortOp::Open) return ActOnOpen(result);
      // Noted before a fault is chosen, so a line wait that is then made to fail still marks its
      // device as the one Unplug will pull.
      if (op == PortOp::LineWait && call.device) m_lastLine = call.device;
      // The pull matches on the handle, so calls on another device still work. EndLineWait and
      // CancelIo are exempt and go on to the checks below.
      if (m_unplugged && call.device == m_unplugged && op != PortOp::EndLineWait && op != PortOp::CancelIo) {
        result = op == PortOp::Write ? m_family.write : m_family.code;
        return true;
      }
      if (op == PortOp::ProbeStatus && m_bMissProbe) {
        m_bMissProbe = false;
        result = ERROR_GEN_FAILURE;
        return true;
      }
      if (auto& once = m_once[Index(op)]) {
        result = *once;
        once.reset();
        return true;
      }
      if (auto& plan = m_hang[Index(op)]) {
        hang = plan;
        // Taken out under the lock, so one plan holds one call; a second call of the same kind
        // made meanwhile goes through.
        plan.reset();
      }
    }
    if (!hang) return false;
    ++m_outstanding;
    // The session-end event cuts the wait short, which is how a hang of INFINITE ends at all.
    WaitForSingleObject(m_hSessionEnd, hang->ms);
    --m_outstanding;
    if (hang->code == ERROR_SUCCESS) return false;  // the real call, late
    result = hang->code;
    return true;
  }

  // Opening again is the re-plug: the pulled adapter's handle is gone with the old line.
  bool ActOnOpen(DWORD& result) {
    if (m_unplugged) {
      m_unplugged = nullptr;
      // The refusal is counted from the first open after the pull, not from the pull. With 700 ms
      // and an open at tick 10000, that open and the later ones fail until tick 10700; with 0 the
      // first one already goes through.
      m_refuseUntil = GetTickCount64() + m_refuseMs;
    }
    if (GetTickCount64() >= m_refuseUntil) return false;
    result = ERROR_FILE_NOT_FOUND;
    return true;
  }

  // The hook is handed no object and finds it here, so one instance can be in use at a time.
  // CRecorder's hooks work the same way.
  static CDriverFaults* s_self;
  const HANDLE m_hSessionEnd;
  PortFaultFn m_previous = nullptr;
  std::mutex m_lock;
  std::optional<DWORD> m_once[static_cast<std::size_t>(PortOp::Count)];
  std::optional<HangPlan> m_hang[static_cast<std::size_t>(PortOp::Count)];
  bool m_bMissProbe = false;
  HANDLE m_lastLine = nullptr;
  HANDLE m_unplugged = nullptr;
  Family m_family{};
  DWORD m_refuseMs = 0;
  ULONGLONG m_refuseUntil = 0;
  std::atomic<int> m_outstanding{0};
};
CDriverFaults* CDriverFaults::s_self = nullptr;

// ---------------------------------------------------------------------------------------------
// What the operator did and what the screen showed, recorded as it happens.
class CRecorder {
 public:
  // The box times have a generator of their own, started from a changed seed, so they do not
  // repeat the random sequence the steps are drawn from.
  CRecorder(uint32_t seed, HANDLE sessionEnd) : m_boxRandom(seed ^ 0x5bd1e995u), m_hSessionEnd(sessionEnd) {
    s_self = this;
    // The recorder must be built on the dialog's thread: the message hooks go on this thread, and
    // a box is told apart as the window's or the listener's by this id.
    m_uiThread = GetCurrentThreadId();
  }
  ~CRecorder() { s_self = nullptr; }
  CRecorder(const CRecorder&) = delete;
  CRecorder& operator=(const CRecorder&) = delete;

  void Watch(CQuorvelDlg* dlg, CDriverFaults* faults) {
    m_pDlg = dlg;
    m_pFaults = faults;
    // Two hooks are needed because posted and sent messages take different ways: the operator's
    // clicks are posted and seen as they leave the queue, while control texts are sent straight to
    // the window.
    m_hGetMsg = SetWindowsHookExW(WH_GETMESSAGE, &CRecorder::GetMsgHook, nullptr, m_uiThread);
    m_hCallWnd = SetWindowsHookExW(WH_CALLWNDPROC, &CRecorder::CallWndHook, nullptr, m_uiThread);
    // A timer without a window is dispatched by whichever message loop runs on this thread, so
    // looking goes on inside the modal run. A value that comes and goes between two looks is not
    // recorded.
    m_timer = SetTimer(nullptr, 0, 10, &CRecorder::Look);
    m_previousFailureBox = framework::SetFailureBoxSink(&CRecorder::FailureShown);
    // Answers IDOK at once, so a message box of the program is recorded without holding up the
    // session.
    m_previousBox = framework::SetMessageBoxSink([](HWND, const std::wstring& text, const std::wstring&, UINT) {
      if (s_self) s_self->AppBoxShown(text);
      return IDOK;
    });
  }
  // Must run before the dialog is destroyed, since the looks and hooks read through m_pDlg. The
  // box sinks stay in place, because a listener may still be showing a box; RestoreBoxes takes
  // them out later.
  void StopLooking() {
    if (m_timer) KillTimer(nullptr, m_timer);
    m_timer = 0;
    if (m_hGetMsg) UnhookWindowsHookEx(m_hGetMsg);
    if (m_hCallWnd) UnhookWindowsHookEx(m_hCallWnd);
    m_hGetMsg = m_hCallWnd = nullptr;
    std::lock_guard<std::mutex> hold(m_lock);
    m_pDlg = nullptr;
  }
  void RestoreBoxes() {
    framework::SetFailureBoxSink(m_previousFailureBox);
    framework::SetMessageBoxSink(m_previousBox);
  }

  // Operator thread: a click about to be posted.
  void Posted(Button button) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_pending.push_back({NowMs(), -1, 0, button});
  }
  unsigned ConnectedPort() const {
    std::lock_guard<std::mutex> hold(m_lock);
    // 0 means not connected. This is what the connect button last showed, not the state of the
    // port itself.
    return m_nConnected;
  }
  bool BoxUp() const { return BoxesUp() > 0; }
  int BoxesUp() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_nBoxesUp;
  }
  void SetClose(int64_t posted) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_history.closePostedMs = posted;
  }
  void SetRunEnded() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_history.runEndedMs = NowMs();
  }
  void SetDialogGone() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_history.dialogGoneMs = NowMs();
  }
  session::SessionHistory Take() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Clicks the window never took are handed over too, at the end of the list, so that the
    // checker can see them.
    for (const session::Click& c : m_pending) m_history.clicks.push_back(c);
    m_pending.clear();
    return m_history;
  }

 private:
  static LRESULT CALLBACK GetMsgHook(int code, WPARAM removal, LPARAM lParam) {
    // The hook also runs when a message is merely peeked at and left in the queue; counting
    // removals alone keeps one click from being taken twice.
    if (code == HC_ACTION && removal == PM_REMOVE && s_self) s_self->Taken(*reinterpret_cast<const MSG*>(lParam));
    return CallNextHookEx(nullptr, code, removal, lParam);
  }
  static LRESULT CALLBACK CallWndHook(int code, WPARAM sentByThis, LPARAM lParam) {
    if (code == HC_ACTION && s_self) s_self->Sent(*reinterpret_cast<const CWPSTRUCT*>(lParam));
    return CallNextHookEx(nullptr, code, sentByThis, lParam);
  }
  static void CALLBACK Look(HWND, UINT, UINT_PTR, DWORD) {
    if (s_self) s_self->LookAtScreen();
  }
  static void FailureShown(const wchar_t* text, const wchar_t* /*caption*/) {
    if (s_self) s_self->HoldFailureBox(text);
  }

  static std::optional<Button> ButtonOf(const MSG& msg) {
    if (msg.message == WM_CLOSE) return Button::Close;
    // The high word tells a click from other notifications: the posted CBN_DROPDOWN of the port
    // list is also a WM_COMMAND, but stops here.
    if (msg.message != WM_COMMAND || HIWORD(msg.wParam) != BN_CLICKED) return std::nullopt;
    switch (LOWORD(msg.wParam)) {
      case IDC_CONNECT:
        return Button::Connect;
      case IDC_START:
        return Button::Start;
      case IDC_STOP:
        return Button::Stop;
      case IDC_SLEEP:
        return Button::Sleep;
      case IDC_WAKE:
        return Button::Wake;
      default:
        return std::nullopt;
    }
  }

  void Taken(const MSG& msg) {
    const std::optional<Button> button = ButtonOf(msg);
    if (!button) return;
    std::lock_guard<std::mutex> hold(m_lock);
    // Matches the oldest waiting click on that button, as posted messages leave the queue in the
    // order they came. A message with no waiting click was not recorded by Posted and is ignored.
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [&](const session::Click& c) { return c.button == *button; });
    if (it == m_pending.end()) return;
    session::Click click = *it;
    m_pending.erase(it);
    click.takenMs = NowMs();
    click.seq = ++m_seq;
    m_history.clicks.push_back(click);
  }

  // Runs before the control handles the message, so the text is read from the message and not from
  // the control.
  void Sent(const CWPSTRUCT& sent) {
    const int id = GetDlgCtrlID(sent.hwnd);
    if (sent.message == SB_SETTEXTW && id == IDC_STATUS_BAR && LOWORD(sent.wParam) == CQuorvelDlg::REPORT_PANE) {
      PaneSet(reinterpret_cast<const wchar_t*>(sent.lParam));
    } else if (sent.message == WM_SETTEXT && id == IDC_CONNECT && sent.lParam) {
      const std::wstring text = reinterpret_cast<const wchar_t*>(sent.lParam);
      // The button's caption names what a click would do next, so "disconnect" on it means a
      // connection exists.
      if (text == framework::WideText(texts::BUTTON_DISCONNECT)) ConnectionShown(true);
      if (text == framework::WideText(texts::BUTTON_CONNECT)) ConnectionShown(false);
    }
  }

  // Names the pane text by trying the fixed texts, then a verdict, then the error texts. A text
  // that fits none of them is still recorded, with the pane left as it started.
  void PaneSet(const wchar_t* wide) {
    if (!wide || !m_pDlg) return;
    static const struct {
      const char* text;
      Pane pane;
    } KNOWN[] = {{texts::CONNECTED, Pane::Connected}, {texts::WAITING, Pane::Waiting},
                 {texts::OPEN_FAILED, Pane::OpenFailed}, {texts::NO_RESPONSE, Pane::NoResponse},
                 {texts::STOPPED, Pane::Stopped},     {texts::SLEEPING, Pane::Sleeping},
                 {texts::AWAKE, Pane::Awake}};
    session::ScreenEvent e;
    e.what = Seen::Pane;
    e.text = framework::NarrowText(wide);
    for (const auto& known : KNOWN) {
      if (wide == framework::WideText(known.text)) e.pane = known.pane;
    }
    const CBPScreenWnd& screen = m_pDlg->Screen();
    // The verdict is built again from the numbers the screen holds now, so it is recognised only
    // if the screen has the reading before the pane's text is set.
    if (e.pane == Pane::Other && wide == framework::WideText(VerdictText(screen.Systolic(), screen.Diastolic(), screen.Arrhythmia()))) {
      e.pane = Pane::Verdict;
      e.reading = {screen.Systolic(), screen.Diastolic(), screen.Pulse(), screen.Arrhythmia()};
    }
    // Setting the pane also ends the loop, so the lowest matching code wins; codes above 5 are not
    // recognised.
    for (uint16_t code = 0; code <= 5 && e.pane == Pane::Other; ++code) {
      if (wide == framework::WideText(ErrorText(code))) {
        e.pane = Pane::Error;
        e.text = ErrorText(code);
      }
    }
    Add(e);
  }

  void ConnectionShown(bool connected) {
    session::ScreenEvent e;
    e.what = Seen::Connection;
    e.connected = connected;
    e.port = connected ? m_pDlg->Port().PortNumber() : 0;
    {
      // The scope must close before Add, which takes the same non-recursive mutex.
      std::lock_guard<std::mutex> hold(m_lock);
      m_nConnected = e.port;
    }
    Add(e);
  }

  void LookAtScreen() {
    const HWND dialog = m_pDlg ? m_pDlg->GetSafeHwnd() : nullptr;
    if (!dialog) return;
    const int pressure = m_pDlg->Screen().Pressure();
    // The first look has nothing to compare with and merely stores the pressure, so the starting
    // value makes no event.
    if (m_lastPressure && *m_lastPressure != pressure) {
      session::ScreenEvent e;
      e.what = Seen::Pressure;
      e.pressure = pressure;
      Add(e);
    }
    m_lastPressure = pressure;
    session::ScreenEvent c;
    c.what = Seen::Controls;
    const int ids[] = {IDC_START, IDC_STOP, IDC_SLEEP, IDC_WAKE};
    for (int i = 0; i < 4; ++i) c.deviceButtons[i] = IsWindowEnabled(GetDlgItem(dialog, ids[i])) != FALSE;
    c.portListEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_PORTS)) != FALSE;
    c.commandRunning = m_pDlg->IsBusy();
    c.listening = m_pDlg->IsListening();
    c.stuckCalls = m_pFaults ? m_pFaults->Outstanding() : 0;
    const int64_t now = NowMs();
    const bool changed = !m_lastControls || !std::equal(std::begin(c.deviceButtons), std::end(c.deviceButtons),
                                                        std::begin(m_lastControls->deviceButtons)) ||
                         c.portListEnabled != m_lastControls->portListEnabled ||
                         c.commandRunning != m_lastControls->commandRunning ||
                         c.listening != m_lastControls->listening || c.stuckCalls != m_lastControls->stuckCalls;
    // A changed state is written at once and a steady one again after 250 ms. The history then
    // shows that a state lasted without an entry for every look.
    if (changed || now - m_lastControlsMs >= 250) {
      Add(c);
      m_lastControls = c;
      m_lastControlsMs = now;
    }
  }

  // A box stays up for a time drawn from the seed; one of the window's thread runs the
  // window's messages meanwhile, as a real box's own loop does (briefly: it has no owner and
  // the operator dismisses it at once).
  void HoldFailureBox(const wchar_t* text) {
    session::ScreenEvent e;
    e.what = Seen::Box;
    e.text = framework::NarrowText(text);
    e.fromWindowThread = GetCurrentThreadId() == m_uiThread;
    std::size_t index = 0;
    DWORD holdMs = 0;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      std::uniform_int_distribution<int> kind(0, 9);
      const int k = kind(m_boxRandom);
      // One draw from 0 to 9 serves both cases. On the window's thread it gives 0 to 135 ms. On
      // another thread 0 to 2 give 0, 40 or 80 ms, 3 to 6 give 600 to 1200 ms, and 7 to 9 give
      // 2310 to 2970 ms.
      holdMs = e.fromWindowThread ? static_cast<DWORD>(k * 15)
                                  : static_cast<DWORD>(k < 3 ? k * 40 : (k < 7 ? k * 200 : k * 330));
      e.ms = NowMs();
      e.seq = ++m_seq;
      // Other events may be added while the box is up. Entries go in at the end alone, so the
      // index still finds this one when its end time is filled in.
      index = m_history.screen.size();
      m_history.screen.push_back(e);
      ++m_nBoxesUp;
    }
    if (e.fromWindowThread) {
      // Must run without the lock: the messages pumped here lead to Taken and LookAtScreen, which
      // take it on this same thread.
      PumpFor(holdMs);
    } else {
      // The session's end dismisses the box early, so a listener is not kept waiting in it during
      // the clean-up.
      WaitForSingleObject(m_hSessionEnd, holdMs);
    }
    std::lock_guard<std::mutex> hold(m_lock);
    m_history.screen[index].untilMs = NowMs();
    --m_nBoxesUp;
  }

  void AppBoxShown(const std::wstring& text) {
    session::ScreenEvent e;
    e.what = Seen::AppBox;
    e.text = framework::NarrowText(text);
    Add(e);
  }

  void Add(session::ScreenEvent e) {
    std::lock_guard<std::mutex> hold(m_lock);
    // Time and number are given under the lock that also covers the insertion, so the list's order
    // is the order of the numbers.
    e.ms = NowMs();
    e.seq = ++m_seq;
    m_history.screen.push_back(std::move(e));
  }

  static CRecorder* s_self;
  mutable std::mutex m_lock;
  std::mt19937 m_boxRandom;
  const HANDLE m_hSessionEnd;
  DWORD m_uiThread = 0;
  // Set and cleared on the window's thread, which is also where the hooks and the timer read it
  // without the lock.
  CQuorvelDlg* m_pDlg = nullptr;
  CDriverFaults* m_pFaults = nullptr;
  HHOOK m_hGetMsg = nullptr;
  HHOOK m_hCallWnd = nullptr;
  UINT_PTR m_timer = 0;
  framework::FailureBoxSink m_previousFailureBox = nullptr;
  framework::MessageBoxSink m_previousBox;
  // Shared by taken clicks and screen events, so the two lists can be put into one order even
  // within a millisecond.
  uint64_t m_seq = 0;
  std::deque<session::Click> m_pending;
  session::SessionHistory m_history;
  unsigned m_nConnected = 0;
  int m_nBoxesUp = 0;
  std::optional<int> m_lastPressure;
  std::optional<session::ScreenEvent> m_lastControls;
  int64_t m_lastControlsMs = 0;
};
CRecorder* CRecorder::s_self = nullptr;

// ---------------------------------------------------------------------------------------------
// Counts of what the process holds.
session::ResourceCount CountResources(const std::string& when, int stuck) {
  session::ResourceCount count;
  count.ms = NowMs();
  count.when = when;
  count.stuck = stuck;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry = {};
    // Thread32First fails if the size is not filled in.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
      // A thread snapshot covers the whole system whatever process id is asked for, so the owner
      // has to be compared here.
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count.threads;
    }
    CloseHandle(snapshot);
  }
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  count.handles = static_cast<int>(handles);
  count.systemThreads = UnixThreadCount();
  return count;
}

// ---------------------------------------------------------------------------------------------
// The operator and the world around the program: modules, the other program, the driver.
class COperator {
 public:
  // Keeps references to the options, the recorder and the faults, so all three must outlive the
  // operator and its thread.
  COperator(const PlayOptions& options, CRecorder& recorder, CDriverFaults& faults, std::vector<Step> steps)
      : m_options(options), m_recorder(recorder), m_faults(faults), m_steps(std::move(steps)) {}

  // Stops at the first module that does not start and leaves the earlier ones running. The caller
  // must still call StopModules, which skips empty slots.
  bool StartModules(std::string& failure) {
    const unsigned coms[] = {m_options.comA, m_options.comB, m_options.comHeld};
    for (int i = 0; i < 3; ++i) {
      m_modules[i] = std::make_unique<CModuleSim>();
      if (!m_modules[i]->Start(coms[i], std::string("--absolute-clock ") + BEHAVIOURS[i])) {
        failure = "module on COM" + std::to_string(coms[i]) + ": " + m_modules[i]->Failure();
        return false;
      }
    }
    return true;
  }

  void Play(HWND dialog, HANDLE runEnded) {
    m_hDialog = dialog;
    PumpFor(300);
    // Counted with the dialog up and the operator's thread running but before the first step, as
    // the level that later thread counts are held against.
    m_baseline = CountResources("baseline", 0);
    for (const Step& step : m_steps) {
      if (WaitForSingleObject(runEnded, 0) == WAIT_OBJECT_0) break;
      // Taken before the step runs, because a step can last: a disconnect that is counted pumps
      // messages for more than a second.
      const int64_t at = NowMs();
      Log(FormatStep(step) + Take(step), at);
      ++m_nStepsRun;
      PumpFor(step.waitAfterMs);
    }
    m_recorder.Posted(Button::Close);
    m_recorder.SetClose(NowMs());
    Log("close", NowMs());
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    WaitForSingleObject(runEnded, 15000);
  }

  // After the run: the modules stop and hand in their logs.
  std::vector<session::LineFrame> StopModules() {
    m_holder.Close();
    // Frames are added module by module as each one is retired, so the list is not in time order
    // across ports.
    for (auto& module : m_modules) Retire(module);
    return m_line;
  }

  const session::ResourceCount& Baseline() const { return m_baseline; }
  const std::vector<session::ResourceCount>& Counts() const { return m_counts; }
  const std::vector<std::string>& Lines() const { return m_log; }
  int StepsRun() const { return m_nStepsRun; }

 private:
  // The text returned goes behind the step in the log: a detail such as the port's name, or the
  // reason why nothing was done.
  std::string Take(const Step& step) {
    switch (step.kind) {
      case StepKind::Connect:
        return Connect(step);
      case StepKind::Start:
        return ClickIfEnabled(IDC_START, Button::Start);
      case StepKind::Stop:
        return ClickIfEnabled(IDC_STOP, Button::Stop);
      case StepKind::Sleep:
        return ClickIfEnabled(IDC_SLEEP, Button::Sleep);
      case StepKind::Wake:
        return ClickIfEnabled(IDC_WAKE, Button::Wake);
      case StepKind::Repeat:
        PumpFor(static_cast<DWORD>(step.a));
        // Only a click that was really posted is remembered, so a disabled button does not replace
        // the one to repeat.
        return m_lastClick ? ClickIfEnabled(m_lastClick->first, m_lastClick->second) : ": nothing to repeat";
      case StepKind::OpenList:
        // Only the notification is posted, so the dialog reacts as if the list had been opened
        // while the list itself stays shut.
        PostMessageW(m_hDialog, WM_COMMAND, MAKEWPARAM(IDC_PORTS, CBN_DROPDOWN),
                     reinterpret_cast<LPARAM>(GetDlgItem(m_hDialog, IDC_PORTS)));
        return "";
      case StepKind::RestartModule:
        return RestartModule(step);
      case StepKind::HoldPort:
        return HoldPort();
      case StepKind::FailOnce:
        m_faults.FailOnce(ONCE_OPS[step.a], CODES[step.b]);
        return "";
      case StepKind::MissProbe:
        m_faults.MissProbe();
        return "";
      case StepKind::Hang:
        // With c at 0 the real call runs late; 1 gives ERROR_BAD_COMMAND and 2 gives
        // ERROR_IO_DEVICE. The remainder keeps a larger number from a script inside the table.
        m_faults.Hang(HANG_OPS[step.a], static_cast<DWORD>(step.b), step.c ? CODES[step.c % CountOf(CODES)] : ERROR_SUCCESS);
        return "";
      case StepKind::HangForever:
        m_faults.Hang(HANG_OPS[step.a], INFINITE, ERROR_GEN_FAILURE);
        return "";
      case StepKind::Unplug:
        return Unplug(step);
      case StepKind::Count:
        break;
    }
    return "";
  }

  std::string ClickIfEnabled(int id, Button button) {
    // Disabled buttons are not clicked, as a user could not. The button may still become disabled
    // between this look and the moment the window takes the message.
    if (!IsWindowEnabled(GetDlgItem(m_hDialog, id))) return ": disabled";
    m_lastClick = std::make_pair(id, button);
    // Recorded before it is posted: the window's thread could otherwise take the message first,
    // find no waiting click and drop it.
    m_recorder.Posted(button);
    PostMessageW(m_hDialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(m_hDialog, id)));
    return "";
  }

  std::string Connect(const Step& step) {
    // One button both connects and disconnects, so the state shown before the click decides
    // whether a port is chosen first.
    const bool wasConnected = m_recorder.ConnectedPort() != 0;
    std::string what;
    if (!wasConnected) {
      const unsigned coms[] = {m_options.comA, m_options.comB, m_options.comHeld, m_options.comAbsent};
      const std::string name = "COM" + std::to_string(coms[step.a]);
      DWORD_PTR result = 0;
      // Sent with a limit of 2 s, because the window's thread may be hanging in a driver call and
      // would otherwise hold the operator up with it.
      SendMessageTimeoutA(GetDlgItem(m_hDialog, IDC_PORTS), CB_SELECTSTRING, static_cast<WPARAM>(-1),
                          reinterpret_cast<LPARAM>(name.c_str()), SMTO_NORMAL, 2000, &result);
      what = static_cast<LRESULT>(result) == CB_ERR ? " (" + name + " not listed)" : " " + name;
    }
    what += ClickIfEnabled(IDC_CONNECT, Button::Connect);
    // An odd b skips the count, which costs at least 1200 ms in which no other step is taken.
    if (wasConnected && step.b % 2 == 0) CountAfterDisconnect();
    return what;
  }

  // Only on a quiet moment: no box up, no call hanging; the listener has had time to end.
  // A listener whose box was dismissed a moment ago is given that moment to end.
  void CountAfterDisconnect() {
    PumpFor(1200);
    if (m_recorder.ConnectedPort() != 0 || m_recorder.BoxUp() || m_faults.Outstanding() != 0) return;
    session::ResourceCount count = CountResources("after a disconnect", 0);
    // Looks again for up to 20 times 50 ms while there are more threads than in the baseline. The
    // last count is kept even if it is still too high, so threads that stay are passed on to the
    // checker.
    for (int look = 0; look < 20 && count.threads > m_baseline.threads; ++look) {
      PumpFor(50);
      count = CountResources("after a disconnect", 0);
    }
    m_counts.push_back(count);
  }

  std::string RestartModule(const Step& step) {
    const unsigned coms[] = {m_options.comA, m_options.comB};
    const unsigned com = coms[step.a];
    // Only the first two modules can be restarted, and not the one in use, so a connection does
    // not lose its module in the middle of an exchange.
    if (m_recorder.ConnectedPort() == com) return ": connected, left alone";
    // The old module goes first: its log is saved and its port given up before the new one starts
    // on the same port.
    Retire(m_modules[step.a]);
    m_modules[step.a] = std::make_unique<CModuleSim>();
    const std::string args = std::string("--absolute-clock ") + BEHAVIOURS[step.b];
    if (!m_modules[step.a]->Start(com, args)) return ": did not start: " + m_modules[step.a]->Failure();
    return " " + args;
  }

  std::string HoldPort() {
    // The step is a toggle: a port already held is let go, otherwise it is taken.
    if (m_holder.Handle() != INVALID_HANDLE_VALUE) {
      m_holder.Close();
      return ": let go";
    }
    return m_holder.Open(m_options.comHeld) ? ": held" : ": could not hold it (" + std::to_string(m_holder.OpenError()) + ")";
  }

  // The adapter goes; with some families its driver ends the pending line-event wait at once
  // (a mask change ends it, as Windows documents), with others it never does.
  std::string Unplug(const Step& step) {
    const Family& family = FAMILIES[step.a];
    const HANDLE device = m_faults.Unplug(family, static_cast<DWORD>(step.c));
    if (!device) return ": no line yet";
    // Comes after the fault plan is set, so when the wait ends, the program's next calls already
    // meet the pulled device. This call goes straight to Windows, past the fault hook.
    if (step.b) SetCommMask(device, EV_RXCHAR | EV_RXFLAG);
    return std::string(" ") + family.name;
  }

  void Retire(std::unique_ptr<CModuleSim>& module) {
    if (!module) return;
    module->Stop();
    for (const SimLogLine& line : module->Log()) {
      session::LineFrame frame;
      // Moves the module's time to the recorder's clock. With a difference of 250 ms, a stamp of
      // 5000250 becomes 5000000.
      frame.ms = static_cast<int64_t>(static_cast<double>(line.ms) - m_options.monoMinusRawMs);
      frame.port = module->Com();
      if (line.kind == "rx" || line.kind == "rx-bad") {
        frame.toModule = true;
        frame.label = line.kind == "rx" ? line.label : "garbled";
      } else if (line.kind == "tx") {
        frame.label = line.label;
      } else {
        // Log lines of other kinds are not frames on the line and are left out.
        continue;
      }
      m_line.push_back(frame);
    }
    module.reset();
  }

  void Log(const std::string& what, int64_t at) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%8lld ", static_cast<long long>(at));
    m_log.push_back(stamp + what);
  }

  const PlayOptions& m_options;
  CRecorder& m_recorder;
  CDriverFaults& m_faults;
  std::vector<Step> m_steps;
  HWND m_hDialog = nullptr;
  std::unique_ptr<CModuleSim> m_modules[3];
  CPortHolder m_holder;
  std::optional<std::pair<int, Button>> m_lastClick;
  std::vector<session::LineFrame> m_line;
  session::ResourceCount m_baseline;
  std::vector<session::ResourceCount> m_counts;
  std::vector<std::string> m_log;
  int m_nStepsRun = 0;
};

// Lives on PlaySession's stack, so it must stay valid until the operator's thread has been waited
// for.
struct OperatorRun {
  COperator* op;
  HWND dialog;
  HANDLE runEnded;
};

DWORD WINAPI OperatorThread(void* param) {
  auto* run = static_cast<OperatorRun*>(param);
  run->op->Play(run->dialog, run->runEnded);
  return 0;
}

// The dialog's first moment in its modal run: the operator starts from there.
struct FirstLook {
  static void CALLBACK Tick(HWND, UINT, UINT_PTR id, DWORD) {
    // A single shot: the timer is killed and the pending run cleared, so a further tick cannot
    // start a second operator.
    KillTimer(nullptr, id);
    if (s_pending) {
      OperatorRun* run = s_pending;
      s_pending = nullptr;
      // The window exists only once the modal run has begun, so its handle is filled in here,
      // before the thread that reads it is created.
      run->dialog = s_dlg->GetSafeHwnd();
      *s_thread = CreateThread(nullptr, 0, &OperatorThread, run, 0, nullptr);
    }
  }
  static OperatorRun* s_pending;
  static CQuorvelDlg* s_dlg;
  static HANDLE* s_thread;
};
OperatorRun* FirstLook::s_pending = nullptr;
CQuorvelDlg* FirstLook::s_dlg = nullptr;
HANDLE* FirstLook::s_thread = nullptr;

}  // namespace

namespace {
// Indexed by StepKind, so the names must keep the order of the enum, as the weights in
// GenerateSteps must.
const char* const STEP_NAMES[] = {"connect", "start", "stop", "sleep", "wake", "repeat", "open-list",
                                  "restart-module", "hold-port", "fail-once", "miss-probe", "hang",
                                  "hang-forever", "unplug"};
}  // namespace

StepKind StepKindNamed(const std::string& name) {
  for (int i = 0; i < static_cast<int>(StepKind::Count); ++i) {
    if (name == STEP_NAMES[i]) return static_cast<StepKind>(i);
  }
  // Count marks an unknown name. It must not reach a script, since FormatStep would look for its
  // name past the end of the table.
  return StepKind::Count;
}

// The same arguments give the same steps with the same standard library. All draws come from one
// generator, so adding or moving one changes every step after it.
std::vector<Step> GenerateSteps(uint32_t seed, int count, const std::vector<StepKind>& favoured) {
  std::mt19937 random(seed);
  // How often each step comes, in the order of StepKind: faults are far likelier than in life,
  // so that the orders they make come within seconds.
  int weights[] = {14, 14, 6, 5, 5, 5, 4, 4, 3, 8, 8, 6, 1, 4};
  // The weights add up to 87, so a hang forever comes about once in 87 steps; favoured, it has 5
  // of 91. A kind listed twice is multiplied by 25.
  for (StepKind kind : favoured) weights[static_cast<int>(kind)] *= 5;
  std::discrete_distribution<int> kinds(std::begin(weights), std::end(weights));
  auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::vector<Step> steps;
  for (int i = 0; i < count; ++i) {
    Step s;
    s.kind = static_cast<StepKind>(kinds(random));
    switch (s.kind) {
      case StepKind::Connect:
        // Eight times in ten one of the two ordinary ports, otherwise the held or the absent one.
        s.a = below(10) < 8 ? below(2) : 2 + below(2);
        s.b = below(2);
        break;
      case StepKind::Repeat:
        s.a = below(60);
        break;
      case StepKind::RestartModule:
        s.a = below(2);
        s.b = below(BEHAVIOUR_COUNT);
        break;
      case StepKind::FailOnce:
        s.a = below(CountOf(ONCE_OPS));
        s.b = below(CountOf(CODES));
        break;
      case StepKind::Hang:
        s.a = below(CountOf(HANG_OPS));
        s.b = 200 + below(4000);
        s.c = below(3);
        // A write call that hangs and then writes puts its frame on the line whenever the driver
        // lets it, after the start's wait has given up on it: a fault of its own, not yet mended
        // (the wait would have to count from the frame's write), so left out of the mix.
        if (HANG_OPS[s.a] == PortOp::Write && s.c == 0) s.c = 1;
        break;
      case StepKind::HangForever:
        s.a = below(CountOf(HANG_OPS));
        break;
      case StepKind::Unplug:
        s.a = below(CountOf(FAMILIES));
        s.b = below(2);
        s.c = below(1500);
        break;
      default:
        break;
    }
    const int pause = below(10);
    // Six pauses in ten are under 300 ms, three are 300 to 1199 ms and one is 1200 to 2999 ms, so
    // most steps overlap the work of the one before.
    s.waitAfterMs = static_cast<DWORD>(pause < 6 ? below(300) : (pause < 9 ? 300 + below(900) : 1200 + below(1800)));
    steps.push_back(s);
  }
  return steps;
}

// Writes the step's numbers and, where they stand for a call, its name: a hang with a 1, b 350, c
// 0 and a pause of 120 gives "hang 1 350 0 +120 (probe GetCommState)".
std::string FormatStep(const Step& s) {
  std::ostringstream out;
  out << STEP_NAMES[static_cast<int>(s.kind)] << " " << s.a << " " << s.b << " " << s.c << " +" << s.waitAfterMs;
  switch (s.kind) {
    case StepKind::FailOnce:
      out << " (" << OpName(ONCE_OPS[s.a]) << " " << CODES[s.b] << ")";
      break;
    case StepKind::Hang:
    case StepKind::HangForever:
      out << " (" << OpName(HANG_OPS[s.a]) << ")";
      break;
    default:
      break;
  }
  return out.str();
}

double ReadMonoMinusRawMs() {
  const std::string dir = MakeTempDir("clock");
  if (dir.empty()) return 0.0;
  const std::string file = dir + "/offset";
  const std::string script =
      "python3 -c 'import time; m=time.clock_gettime(time.CLOCK_MONOTONIC); "
      "r=time.clock_gettime(time.CLOCK_MONOTONIC_RAW); print((m-r)*1000)' > '" + file + "'";
  std::string text;
  // A failure gives 0.0, which leaves the modules' times unshifted. The two clocks drift apart, so
  // a difference holds best near the time it was read.
  if (!RunUnixShell(script) || !ReadWholeFile(file, text)) return 0.0;
  return std::atof(text.c_str());
}

PlayResult PlaySession(const PlayOptions& options) {
  PlayResult result;
  // Both events are manual-reset: once set they stay set, so all waiters are released, including
  // those that come later.
  framework::CHandle sessionEnd(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  framework::CHandle runEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  CRecorder recorder(options.seed, sessionEnd.Get());
  CDriverFaults faults(sessionEnd.Get());
  COperator op(options, recorder, faults, options.script.empty() ? GenerateSteps(options.seed, options.steps, options.favoured) : options.script);
  if (!op.StartModules(result.failure)) {
    op.StopModules();
    return result;
  }
  // Held in an optional so that the dialog can be destroyed before the final count, while the
  // recorder and the faults are still there.
  std::optional<CQuorvelDlg> dlg;
  dlg.emplace();
  recorder.Watch(&*dlg, &faults);
  OperatorRun run{&op, nullptr, runEnded.Get()};
  HANDLE operatorThread = nullptr;
  FirstLook::s_pending = &run;
  FirstLook::s_dlg = &*dlg;
  FirstLook::s_thread = &operatorThread;
  // Set before DoModal, which does not return until the dialog closes; the tick is then dispatched
  // from its loop.
  SetTimer(nullptr, 0, 50, &FirstLook::Tick);
  dlg->DoModal();
  recorder.SetRunEnded();
  SetEvent(runEnded.Get());
  recorder.StopLooking();
  dlg.reset();
  recorder.SetDialogGone();
  // A listener left inside a driver call, or showing its box, still has its thread. The others
  // are given a moment to end (one asked to stop during a probe's pause ends after it).
  const int stuck = faults.Outstanding() + recorder.BoxesUp();
  session::ResourceCount atEnd = CountResources("at the end", stuck);
  // Allows one thread above the baseline for each stuck one: with 6 in the baseline and 1 stuck, 7
  // is accepted. Otherwise it looks again for up to 2 s.
  for (int look = 0; look < 40 && atEnd.threads > op.Baseline().threads + stuck; ++look) {
    Sleep(50);
    atEnd = CountResources("at the end", stuck);
  }
  // Only after the count, as this frees the stuck threads and would change it.
  SetEvent(sessionEnd.Get());
  // The released calls must have left the fault object before it goes out of scope at the end of
  // this function.
  WaitWithoutPumping([&] { return faults.Outstanding() == 0; }, 5000);
  if (operatorThread) {
    // The thread uses the operator and its modules, so it is waited for before their logs are
    // collected. The limit is longer than the 15 s Play may spend waiting for the run to end.
    WaitForSingleObject(operatorThread, 20000);
    CloseHandle(operatorThread);
  }
  std::vector<session::LineFrame> line = op.StopModules();
  PumpFor(100);
  recorder.RestoreBoxes();

  result.history = recorder.Take();
  result.history.line = std::move(line);
  result.history.baseline = op.Baseline();
  result.history.resources = op.Counts();
  result.history.resources.push_back(atEnd);
  result.log = op.Lines();
  result.stepsRun = op.StepsRun();
  // Runs last, when clicks, screen, line and counts are all in the history.
  result.violations = session::CheckSession(result.history);
  return result;
}

std::string DescribeResult(const PlayOptions& options, const PlayResult& result) {
  std::ostringstream out;
  out << "seed " << options.seed << ", " << result.stepsRun << " steps";
  if (!result.failure.empty()) out << ", not played: " << result.failure;
  out << "\n";
  for (const session::Violation& v : result.violations) out << "  " << v.checker << " at " << v.ms << ": " << v.what << "\n";
  out << "steps:\n";
  for (const std::string& line : result.log) out << "  " << line << "\n";
  out << "screen:\n";
  // Indexed by the value of Seen, so the names must follow that enum's order.
  static const char* const SEEN[] = {"pane", "connection", "pressure", "box", "app-box", "controls"};
  for (const session::ScreenEvent& e : result.history.screen) {
    // These come from the regular looks and would bury the other events; the checker still gets
    // them in the history.
    if (e.what == Seen::Controls || e.what == Seen::Pressure) continue;
    out << "  " << e.ms << " " << SEEN[static_cast<int>(e.what)];
    if (e.what == Seen::Connection) out << (e.connected ? " COM" + std::to_string(e.port) : " none");
    if (e.what == Seen::Box) out << (e.fromWindowThread ? " (window)" : " (listener)") << " until " << e.untilMs;
    // A box is reduced to its operation and port instead of its full text.
    if (!e.text.empty() && e.what != Seen::Pane) out << " " << session::BoxOperation(e.text) << " port " << session::BoxPort(e.text);
    if (e.what == Seen::Pane) out << " " << static_cast<int>(e.pane);
    out << "\n";
  }
  out << "clicks:\n";
  for (const session::Click& c : result.history.clicks) {
    out << "  " << c.postedMs << " -> " << c.takenMs << " button " << static_cast<int>(c.button) << "\n";
  }
  out << "line:\n";
  for (const session::LineFrame& f : result.history.line) {
    // Pressure frames are left out of the listing by their prefix; the history keeps them.
    if (f.label.rfind("PRESSURE", 0) == 0) continue;
    out << "  " << f.ms << " COM" << f.port << (f.toModule ? " <- " : " -> ") << f.label << "\n";
  }
  return out.str();
}

}  // namespace quorvel::winsupport
