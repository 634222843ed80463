// The main dialog in its real modal run (DoModal, the dialog manager's own loop) against the
// simulated module: ending it while a start waits for its acknowledgement, clicks that arrive
// while a connect's failure box is up, and a fault that repeats on every received byte.
//
// A script acts from inside the run: a thread timer takes its steps one after the other from
// whichever message loop is running (the dialog's, the start's wait, a box's). Every wait and
// every run is bounded.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BoxRecorder.h"
#include "DialogDriver.h"
#include "ImportPatch.h"
#include "ModuleSim.h"
#include "PortFaults.h"
#include "SimLog.h"
#include "ThrowingDialog.h"
#include "WinSupport.h"
#include "app/QuorvelDlg.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/PortMessages.h"

namespace texts = quorvel::texts;

namespace {

using quorvel::winsupport::CBoxRecorder;
using quorvel::winsupport::CModuleSim;
using quorvel::winsupport::CountLines;
using quorvel::winsupport::CPortHolder;
using quorvel::winsupport::PumpFor;
using quorvel::winsupport::PumpUntil;

constexpr unsigned kCom = 6;
// A modal run the script did not end is ended with this result once the bound has passed.
constexpr INT_PTR kRunBoundResult = 999;
constexpr DWORD kRunBoundMs = 8000;
// The close must end a start at once: within this of the close, the run has returned. The
// program takes a few tens of milliseconds here; a wait that went on to its 1 s timer would
// take several times this, which leaves room for a loaded machine.
constexpr ULONGLONG kEndAfterCloseMs = 450;

// Runs a dialog modally while a thread timer takes the script's steps from inside the run. A
// step returns true once done; false asks it again at the next tick. A step that pumps messages
// (a click whose handler waits) is not entered again from its own pumping.
class CModalScript {
 public:
  using Step = std::function<bool(CQuorvelDlg& dlg)>;

  explicit CModalScript(std::vector<Step> steps) : m_steps(std::move(steps)) {}

  INT_PTR Run(CQuorvelDlg& dlg) {
    m_pDlg = &dlg;
    m_nStartTick = GetTickCount64();
    s_running = this;
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, &CModalScript::Tick);
    const INT_PTR result = dlg.DoModal();
    KillTimer(nullptr, timer);
    s_running = nullptr;
    return result;
  }
  size_t StepsDone() const { return m_nNext; }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
    if (s_running != nullptr) s_running->OnTick();
  }
  void OnTick() {
    const HWND dialog = m_pDlg->GetSafeHwnd();
    if (dialog == nullptr) return;
    if (GetTickCount64() - m_nStartTick > kRunBoundMs) {
      EndDialog(dialog, kRunBoundResult);
      return;
    }
    if (m_bInStep || m_nNext == m_steps.size()) return;
    m_bInStep = true;
    if (m_steps[m_nNext](*m_pDlg)) ++m_nNext;
    m_bInStep = false;
  }

  static CModalScript* s_running;
  std::vector<Step> m_steps;
  size_t m_nNext = 0;
  bool m_bInStep = false;
  CQuorvelDlg* m_pDlg = nullptr;
  ULONGLONG m_nStartTick = 0;
};
CModalScript* CModalScript::s_running = nullptr;

// The main dialog with one more handler, which throws: for a message a test posts, or for
// every byte received, before the dialog's own handler sees it.
using quorvel::winsupport::WM_FAILING;
using FaultyMainDialog = quorvel::winsupport::CThrowingDialog;

class ByteFaultDialog : public CQuorvelDlg {
 public:
  static const framework::MessageMapBase& GetThisMessageMap() {
    using M = framework::MessageMap<ByteFaultDialog>;
    static const M map(&CQuorvelDlg::GetThisMessageMap(), {M::OnMessage(WM_PORT_RXBYTE, &ByteFaultDialog::OnByte)});
    return map;
  }
  const framework::MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  int bytesThrown = 0;

 private:
  LRESULT OnByte(WPARAM, LPARAM) {
    ++bytesThrown;
    throw std::runtime_error("byte handler failed");
  }
};

using quorvel::winsupport::Click;
using quorvel::winsupport::PostClick;

std::string WindowText(HWND hwnd) {
  char text[64] = {};
  GetWindowTextA(hwnd, text, sizeof text);
  return text;
}

// The connection's one rule: port open <=> listener running <=> device buttons enabled <=> the
// connect button reads "斷開設備". Empty when it holds, else what breaks it. The listener ends
// on its own after a disconnect: it is given a bounded moment to do so.
std::string ConnectionRuleBroken(const CQuorvelDlg& dlg) {
  const bool open = dlg.IsPortOpen();
  PumpUntil([&] { return dlg.IsListening() == open; }, 2000);
  const std::string state = open ? "port open, " : "port closed, ";
  std::string broken;
  if (dlg.IsListening() != open) broken += state + "listener running: " + (open ? "no; " : "yes; ");
  for (int id : {IDC_START, IDC_STOP, IDC_SLEEP, IDC_WAKE}) {
    if ((IsWindowEnabled(dlg.GetDlgItem(id)) != FALSE) != open) broken += state + "button " + std::to_string(id) + "; ";
  }
  if ((WindowText(dlg.GetDlgItem(IDC_CONNECT)) == texts::BUTTON_DISCONNECT) != open) {
    broken += state + "connect button reads " + WindowText(dlg.GetDlgItem(IDC_CONNECT));
  }
  return broken;
}

class ModalRunTest : public testing::Test {
 protected:
  void TearDown() override { m_sim.Stop(); }

  void StartModule(const std::string& args) { ASSERT_TRUE(m_sim.Start(kCom, args)) << m_sim.Failure(); }
  size_t Logged(const char* label) const { return CountLines(m_sim.Log(), "rx", label); }
  // Once the module has ended its log is complete: everything the program wrote is in it.
  size_t StartsInTheEnd() {
    EXPECT_TRUE(m_sim.Stop());
    return CountLines(m_sim.Log(), "rx", "START");
  }
  // After its dialog object has gone, the program holds the port no more.
  void ExpectPortReleased() {
    CPortHolder other;
    EXPECT_TRUE(other.Open(kCom)) << "the port is still held: " << other.OpenError();
  }

  CBoxRecorder m_boxes;
  CModuleSim m_sim;
};

// ---- ending the run while a start waits for its acknowledgement ----

struct EndCase {
  const char* name;
  UINT msg;  // posted to the dialog, as the system posts the operator's doing
  WPARAM wParam;
  INT_PTR result;
  size_t failureBoxes;
};

class EndDuringTheStartsWait : public ModalRunTest, public testing::WithParamInterface<EndCase> {};

// The module never answers: the start's first wait is still running when the dialog is ended.
// Nothing more is sent for it, and the run returns at once rather than after a second attempt.
TEST_P(EndDuringTheStartsWait, SendsNoSecondStartAndTheRunReturnsAtOnce) {
  const EndCase& c = GetParam();
  StartModule("--silent");
  ULONGLONG endedAt = 0;
  bool connected = false;
  CModalScript script({
      [&](CQuorvelDlg& dlg) {
        Click(dlg.GetSafeHwnd(), IDC_CONNECT);
        connected = dlg.IsPortOpen();
        PostClick(dlg.GetSafeHwnd(), IDC_START);  // its wait runs inside the dialog's run
        return true;
      },
      [&](CQuorvelDlg& dlg) {
        if (!dlg.IsBusy() || Logged("START") == 0) return false;
        endedAt = GetTickCount64();
        PostMessageA(dlg.GetSafeHwnd(), c.msg, c.wParam, 0);
        return true;
      },
  });
  INT_PTR result = 0;
  ULONGLONG returnedAt = 0;
  {
    FaultyMainDialog dlg;
    result = script.Run(dlg);
    returnedAt = GetTickCount64();
  }
  ASSERT_TRUE(connected);
  ASSERT_EQ(script.StepsDone(), 2u);
  EXPECT_EQ(result, c.result);
  EXPECT_LE(returnedAt - endedAt, kEndAfterCloseMs);
  EXPECT_EQ(m_boxes.FailureCount(), c.failureBoxes);
  ExpectPortReleased();
  EXPECT_EQ(StartsInTheEnd(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, EndDuringTheStartsWait,
    testing::Values(EndCase{"CloseBox", WM_SYSCOMMAND, SC_CLOSE, IDCANCEL, 0},
                    EndCase{"Escape", WM_KEYDOWN, VK_ESCAPE, IDCANCEL, 0},
                    EndCase{"PostedFault", WM_FAILING, 0, IDABORT, 1}),
    [](const testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

// ---- clicks while a connect's failure box is up ----

// A driver that refuses the line settings: connecting shows the failure box from inside the
// connect, on the dialog's thread, and the port still counts as opened.
BOOL WINAPI RefuseLineSettings(HANDLE, LPDCB) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

struct UnderTheBoxCase {
  const char* name;
  std::function<void(HWND dialog)> act;  // what the operator does while the box is up
  bool ends;                             // the act ends the dialog
};

class ClickUnderAConnectsBox : public ModalRunTest, public testing::WithParamInterface<UnderTheBoxCase> {};

// Whatever the operator does under the box, the connection's rule holds right after it and
// once the connect is over; a click there is ignored (no second connect, no box).
TEST_P(ClickUnderAConnectsBox, ConnectionRuleHoldsAfterEach) {
  const UnderTheBoxCase& c = GetParam();
  StartModule("");
  quorvel::winsupport::CImportPatch refuse("kernel32.dll", "SetCommState", reinterpret_cast<void*>(&RefuseLineSettings));
  ASSERT_TRUE(refuse.Patched());
  FaultyMainDialog dlg;
  const DWORD uiThread = GetCurrentThreadId();
  struct Seen {
    int boxes = 0;
    std::string ruleUnderTheBox = "not seen";
    bool openUnderTheBox = true;
    std::vector<std::string> messageBoxes;
    std::string ruleAfterConnect = "not seen";
  } seen;
  m_boxes.SetWhileFailureShown([&](const std::string&) {
    if (GetCurrentThreadId() != uiThread || ++seen.boxes > 1) return;
    c.act(dlg.GetSafeHwnd());
    PumpFor(100);  // the box's own message loop takes what the act posted
    if (c.ends) PumpUntil([&] { return !dlg.IsRunning(); }, 2000);
    seen.ruleUnderTheBox = ConnectionRuleBroken(dlg);
    seen.openUnderTheBox = dlg.IsPortOpen();
    seen.messageBoxes = m_boxes.Boxes();
  });
  CModalScript script({
      [&](CQuorvelDlg& d) {
        Click(d.GetSafeHwnd(), IDC_CONNECT);
        seen.ruleAfterConnect = ConnectionRuleBroken(d);
        return true;
      },
      [&](CQuorvelDlg& d) {
        PostMessageA(d.GetSafeHwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
        return true;
      },
  });
  const INT_PTR result = script.Run(dlg);
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_GE(seen.boxes, 1) << "connecting showed no failure box";
  EXPECT_EQ(seen.ruleUnderTheBox, "");
  EXPECT_FALSE(seen.openUnderTheBox) << "a connect ran inside the connect";
  EXPECT_EQ(seen.messageBoxes, std::vector<std::string>{}) << "the click was not ignored";
  EXPECT_EQ(seen.ruleAfterConnect, "");
  const std::vector<std::string> failures = m_boxes.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("WARNING:  SetCommState() Failed with the following error: \n", 0), 0u) << failures[0];
  EXPECT_EQ(Logged("START"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Acts, ClickUnderAConnectsBox,
    testing::Values(UnderTheBoxCase{"ClickConnect", [](HWND d) { Click(d, IDC_CONNECT); }, false},
                    UnderTheBoxCase{"ClickStart", [](HWND d) { Click(d, IDC_START); }, false},
                    UnderTheBoxCase{"Close", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, true}),
    [](const testing::TestParamInfo<UnderTheBoxCase>& param) { return std::string(param.param.name); });

// ---- connect clicks while a lost line's box is up ----

// The line is lost (the device stops answering the watchdog) and its box stays up; the
// operator clicks 連接設備 twice. The dialog's own run goes on meanwhile (the script's timer
// keeps ticking there): the clicks are dealt with at once, ignored while the old listener
// runs, and once the box is dismissed nothing more happens: the connection's rule holds, the
// lost line's device is closed and no connect was tried.
TEST_F(ModalRunTest, ConnectClicksUnderALostLinesBoxLeaveTheRunGoingAndChangeNothing) {
  StartModule("--silent");
  quorvel::winsupport::CFaultInjector faults;
  const framework::CHandle dismiss(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  std::atomic<bool> boxUp{false};
  m_boxes.SetWhileFailureShown([&](const std::string&) {
    boxUp = true;
    WaitForSingleObject(dismiss.Get(), 5000);  // the operator reads it; bounded for a test
    boxUp = false;
  });
  struct Seen {
    bool connected = false;
    bool boxUpAfterTheClicks = false;
    bool clicksLeftQueued = true;
    bool openUnderTheBox = true;
    std::string connectUnderTheBox = "not seen";
    std::string ruleAfterTheBox = "not seen";
    bool deviceClosed = false;
    std::vector<std::string> messageBoxes{"not seen"};
  } seen;
  CModalScript script({
      [&](CQuorvelDlg& dlg) {
        Click(dlg.GetSafeHwnd(), IDC_CONNECT);
        seen.connected = dlg.IsPortOpen();
        faults.Fail(PortOp::ProbeStatus, ERROR_DEVICE_REMOVED, quorvel::winsupport::CFaultInjector::ALWAYS);
        return true;
      },
      [&](CQuorvelDlg& dlg) {
        if (!boxUp) return false;
        PostClick(dlg.GetSafeHwnd(), IDC_CONNECT);
        PostClick(dlg.GetSafeHwnd(), IDC_CONNECT);
        return true;
      },
      [&](CQuorvelDlg& dlg) {  // a later tick of the dialog's run: the clicks have been taken
        MSG pending;
        seen.clicksLeftQueued = PeekMessageA(&pending, dlg.GetSafeHwnd(), WM_COMMAND, WM_COMMAND, PM_NOREMOVE) != FALSE;
        seen.boxUpAfterTheClicks = boxUp;
        seen.openUnderTheBox = dlg.IsPortOpen();
        seen.connectUnderTheBox = WindowText(dlg.GetDlgItem(IDC_CONNECT));
        SetEvent(dismiss.Get());
        return true;
      },
      [&](CQuorvelDlg& dlg) {
        if (dlg.IsListening() || dlg.Port().HeldPort() != 0) return false;
        PumpFor(200);
        seen.deviceClosed = true;
        seen.ruleAfterTheBox = ConnectionRuleBroken(dlg);
        seen.messageBoxes = m_boxes.Boxes();
        PostMessageA(dlg.GetSafeHwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
        return true;
      },
  });
  CQuorvelDlg dlg;
  const INT_PTR result = script.Run(dlg);
  SetEvent(dismiss.Get());
  m_boxes.SetWhileFailureShown({});
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_TRUE(seen.connected);
  EXPECT_EQ(script.StepsDone(), 4u);
  EXPECT_TRUE(seen.boxUpAfterTheClicks) << "the clicks waited for the box";
  EXPECT_FALSE(seen.clicksLeftQueued);
  EXPECT_FALSE(seen.openUnderTheBox);
  EXPECT_EQ(seen.connectUnderTheBox, texts::BUTTON_CONNECT);
  EXPECT_TRUE(seen.deviceClosed);
  EXPECT_EQ(seen.ruleAfterTheBox, "");
  EXPECT_EQ(seen.messageBoxes, std::vector<std::string>{}) << "a click ran a connect after the box";
  EXPECT_EQ(m_boxes.FailureCount(), 1u);
  ExpectPortReleased();
}

// ---- a fault that repeats on every received byte ----

// The byte handler throws on every byte while the module keeps streaming: the dialog ends,
// one box is shown, and the run returns: the program ends. (The listener hands over each byte
// synchronously, so the next byte comes once the box is answered: the repeats follow it.)
TEST_F(ModalRunTest, FaultOnEveryReceivedByteShowsOneBoxAndTheProgramEnds) {
  StartModule("--rate 50 --duration 10");
  INT_PTR result = 0;
  {
    ByteFaultDialog dlg;
    CModalScript script({
        [&](CQuorvelDlg& d) {
          Click(d.GetSafeHwnd(), IDC_CONNECT);
          PostClick(d.GetSafeHwnd(), IDC_START);
          return true;
        },
    });
    result = script.Run(dlg);
    EXPECT_GE(dlg.bytesThrown, 1);
  }
  EXPECT_EQ(result, IDABORT);
  const std::vector<std::string> failures = m_boxes.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "WARNING:  Window message 0x0407 Failed with the following error: \nbyte handler failed\n"
                         "The program ends.\n");
  ExpectPortReleased();
}

}  // namespace
