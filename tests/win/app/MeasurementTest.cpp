// The operator's whole measurement, end to end: the real dialog in-process, clicks as the
// buttons' notifications, bytes from the simulated module over its COM port. Checked is what
// the operator sees (report pane, screen view and values, buttons) and what the module
// received (its log). Every wait is bounded.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "BoxRecorder.h"
#include "DialogTest.h"
#include "ModuleSim.h"
#include "PortFaults.h"
#include "SimLog.h"
#include "UnixProcess.h"
#include "WinSupport.h"
#include "app/PortFailureBox.h"
#include "app/QuorvelDlg.h"
#include "framework/WinApp.h"
#include "protocol/FrameAssembler.h"
#include "res/ReportTexts.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/SerialPort.h"

namespace texts = quorvel::texts;

namespace {

using quorvel::winsupport::CModuleSim;
using quorvel::winsupport::CountLines;
using quorvel::winsupport::CPortHolder;
using quorvel::winsupport::PointComLinkAt;
using quorvel::winsupport::PumpFor;
using quorvel::winsupport::PumpUntil;
using quorvel::winsupport::SimLogLine;

constexpr unsigned kCom = 2;
// A second module's port, for the tests that move from one port to another.
constexpr unsigned kSecondCom = 3;
constexpr DWORD kMeasurementMs = 20000;

std::vector<SimLogLine> Lines(const std::vector<SimLogLine>& log, const std::string& kind, const std::string& label) {
  std::vector<SimLogLine> out;
  for (const SimLogLine& line : log) {
    if (line.kind == kind && line.label.compare(0, label.size(), label) == 0) out.push_back(line);
  }
  return out;
}

std::vector<SimLogLine> Starts(const CModuleSim& sim) { return Lines(sim.Log(), "rx", "START"); }

// Keeps every failure box the listener shows up until Dismiss, as an operator who reads it
// first (bounded for a test); a box of the window's own thread (a refused click) goes at once.
class CHeldListenerBoxes {
 public:
  explicit CHeldListenerBoxes(quorvel::winsupport::CBoxRecorder& boxes)
      : m_boxes(boxes), m_windowThread(GetCurrentThreadId()), m_hDismiss(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    m_boxes.SetWhileFailureShown([this](const std::string&) {
      if (GetCurrentThreadId() == m_windowThread) return;
      m_bUp = true;
      WaitForSingleObject(m_hDismiss.Get(), 8000);
      m_bUp = false;
    });
  }
  ~CHeldListenerBoxes() {
    Dismiss();
    m_boxes.SetWhileFailureShown({});
  }
  CHeldListenerBoxes(const CHeldListenerBoxes&) = delete;
  CHeldListenerBoxes& operator=(const CHeldListenerBoxes&) = delete;

  bool Up() const { return m_bUp.load(); }
  void Dismiss() { SetEvent(m_hDismiss.Get()); }

 private:
  quorvel::winsupport::CBoxRecorder& m_boxes;
  const DWORD m_windowThread;
  framework::CHandle m_hDismiss;
  std::atomic<bool> m_bUp{false};
};

class MeasurementTest : public quorvel::winsupport::CRecordedDialogFixture {
 protected:
  void TearDown() override {
    m_dlg.reset();
    ExpectNoFailureBox();
    m_sim.Stop();
  }

  // Starts the module with `args`, opens the dialog and connects to it.
  void StartConnected(const std::string& args) {
    ASSERT_TRUE(m_sim.Start(kCom, args)) << m_sim.Failure();
    OpenDialog();
    // The port must be listed for the connect to have something to open: on a loaded machine
    // its probe at start-up may take long (the first list waits for it, within a bound).
    ASSERT_EQ(Text(IDC_PORTS), "COM" + std::to_string(kCom)) << "the module's port was not listed";
    Click(IDC_CONNECT);
    ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
    ASSERT_EQ(Report(), texts::CONNECTED);
  }

  bool Enabled(int id) const { return IsWindowEnabled(Item(id)) != FALSE; }
  int View() const { return m_dlg->Screen().View(); }
  bool WaitForReport(const std::string& text, DWORD ms) {
    return PumpUntil([&] { return Report() == text; }, ms);
  }
  // Connecting failed as the operator is told: report pane, one box, still disconnected.
  void ExpectConnectFailed() {
    EXPECT_FALSE(m_dlg->IsPortOpen());
    EXPECT_EQ(Report(), texts::OPEN_FAILED);
    EXPECT_EQ(m_boxes.Boxes(), std::vector<std::string>{texts::BOX_NO_PORT});
  }
  void ExpectDeviceButtons(bool enabled) {
    for (int id : {IDC_START, IDC_STOP, IDC_SLEEP, IDC_WAKE}) EXPECT_EQ(Enabled(id), enabled) << "button " << id;
  }

  CModuleSim m_sim;
};

struct ResultCase {
  const char* name;
  const char* args;
  uint16_t systolic, diastolic, pulse, arrhythmia;
};

class AnsweredStart : public MeasurementTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(AnsweredStart, LivePressureThenResultAndVerdict) {
  const ResultCase& c = GetParam();
  StartConnected(std::string("--rate 20 --duration 2 ") + c.args);

  Click(IDC_START);  // returns once the first pressure frame has acknowledged the start
  EXPECT_TRUE(m_dlg->PressureSeen());
  EXPECT_TRUE(Enabled(IDC_START));
  EXPECT_FALSE(m_dlg->IsBusy());
  EXPECT_EQ(View(), VIEW_MEASURING);
  EXPECT_EQ(Report(), texts::CONNECTED);
  ASSERT_EQ(Starts(m_sim).size(), 1u);

  // The live pressure keeps updating after the wait.
  const uint16_t first = m_dlg->Screen().Pressure();
  EXPECT_TRUE(PumpUntil([&] { return m_dlg->Screen().Pressure() != first; }, 3000));

  const std::string verdict = quorvel::VerdictText(c.systolic, c.diastolic, c.arrhythmia);
  ASSERT_TRUE(WaitForReport(verdict, kMeasurementMs)) << Report();
  EXPECT_EQ(View(), VIEW_RESULT);
  EXPECT_EQ(m_dlg->Screen().Systolic(), c.systolic);
  EXPECT_EQ(m_dlg->Screen().Diastolic(), c.diastolic);
  EXPECT_EQ(m_dlg->Screen().Pulse(), c.pulse);
  EXPECT_EQ(m_dlg->Screen().Arrhythmia(), c.arrhythmia);
  EXPECT_EQ(Starts(m_sim).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Results, AnsweredStart,
                         testing::Values(ResultCase{"Normal", "--result 120/80/72", 120, 80, 72, 0},
                                         ResultCase{"Arrhythmia", "--result 150/95/88/1", 150, 95, 88, 1}),
                         [](const testing::TestParamInfo<ResultCase>& param) { return std::string(param.param.name); });

TEST_F(MeasurementTest, SilentModuleGetsTwoStartsThenNoResponse) {
  StartConnected("--silent");
  Click(IDC_START);
  const auto starts = Starts(m_sim);
  ASSERT_EQ(starts.size(), 2u);
  const int64_t gap = starts[1].ms - starts[0].ms;
  EXPECT_GT(gap, 800);
  EXPECT_LT(gap, 1500);
  EXPECT_EQ(Report(), texts::NO_RESPONSE);
  EXPECT_EQ(View(), VIEW_IDLE);
  EXPECT_TRUE(Enabled(IDC_START));
  EXPECT_FALSE(m_dlg->IsBusy());
}

// After a measurement that got pressure reports, a module that no longer answers (asleep) is
// not taken as acknowledging the next start.
TEST_F(MeasurementTest, EarlierPressureDoesNotAcknowledgeALaterStart) {
  StartConnected("--rate 20 --duration 1");
  Click(IDC_START);
  ASSERT_TRUE(m_dlg->PressureSeen());
  ASSERT_TRUE(WaitForReport(quorvel::VerdictText(120, 80, 0), kMeasurementMs)) << Report();

  Click(IDC_SLEEP);
  ASSERT_TRUE(m_sim.WaitForLog([](const auto& log) { return CountLines(log, "rx", "SLEEP") == 1; }, 3000));
  Click(IDC_START);
  EXPECT_EQ(Starts(m_sim).size(), 3u);
  EXPECT_EQ(Report(), texts::NO_RESPONSE);
  EXPECT_EQ(View(), VIEW_IDLE);
}

TEST_F(MeasurementTest, ErrorFrameShowsItsTextAndKeepsTheMeasuringView) {
  StartConnected("--rate 20 --duration 1 --error 3");
  Click(IDC_START);
  ASSERT_TRUE(WaitForReport(texts::ERROR_OVERPRESSURE, kMeasurementMs)) << Report();
  EXPECT_EQ(View(), VIEW_MEASURING);
}

TEST_F(MeasurementTest, StopSleepAndWakeSendTheirFramesAndReportDone) {
  StartConnected("");
  struct Case {
    int button;
    const char* label;
    const char* report;
  };
  const Case cases[] = {{IDC_STOP, "STOP", texts::STOPPED},
                        {IDC_SLEEP, "SLEEP", texts::SLEEPING},
                        {IDC_WAKE, "WAKE", texts::AWAKE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Click(c.button);
    EXPECT_EQ(Report(), c.report);
    EXPECT_EQ(View(), VIEW_IDLE);
    EXPECT_TRUE(Enabled(c.button));
    EXPECT_TRUE(m_sim.WaitForLog([&](const auto& log) { return CountLines(log, "rx", c.label) == 1; }, 3000));
  }
}

TEST_F(MeasurementTest, StopDuringTheStartsWaitDoesNothingAndWorksAfterIt) {
  StartConnected("--silent");
  PostClick(IDC_STOP);  // taken by the start's wait
  Click(IDC_START);
  EXPECT_EQ(Report(), texts::NO_RESPONSE);
  PumpFor(300);
  EXPECT_EQ(CountLines(m_sim.Log(), "rx", "STOP"), 0u);

  Click(IDC_STOP);
  EXPECT_EQ(Report(), texts::STOPPED);
  EXPECT_TRUE(m_sim.WaitForLog([](const auto& log) { return CountLines(log, "rx", "STOP") == 1; }, 3000));
}

TEST_F(MeasurementTest, DisconnectDuringTheStartsWaitTimesOutLeavesItDisconnectedWithStartDisabled) {
  StartConnected("--silent");
  PostClick(IDC_CONNECT);  // disconnects inside the start's wait
  const ULONGLONG before = GetTickCount64();
  Click(IDC_START);
  EXPECT_LT(GetTickCount64() - before, 5000u);  // the remaining attempt timed out
  EXPECT_FALSE(m_dlg->IsPortOpen());
  EXPECT_FALSE(m_dlg->IsListening());
  EXPECT_EQ(Report(), texts::NO_RESPONSE);
  EXPECT_EQ(Text(IDC_CONNECT), texts::BUTTON_CONNECT);
  EXPECT_TRUE(Enabled(IDC_PORTS));
  // The start's end leaves its button as the connection is: disabled with the others.
  ExpectDeviceButtons(false);
  PumpFor(300);
  EXPECT_LE(Starts(m_sim).size(), 1u);  // nothing is written once the listener has ended
  EXPECT_TRUE(m_boxes.Boxes().empty());

  // And the operator can connect again.
  Click(IDC_CONNECT);
  EXPECT_TRUE(m_dlg->IsPortOpen());
  ExpectDeviceButtons(true);
}

// The line is lost while a start waits (its frame's write fails, and the device no longer
// answers): the dialog shows itself disconnected, and the start's end leaves its button
// disabled with the others.
TEST_F(MeasurementTest, LineLostDuringTheStartsWaitLeavesEveryDeviceButtonDisabled) {
  StartConnected("--silent");
  quorvel::winsupport::CFaultInjector faults;
  faults.Fail(PortOp::Write, ERROR_DEVICE_REMOVED);
  faults.Fail(PortOp::ProbeStatus, ERROR_DEVICE_REMOVED, quorvel::winsupport::CFaultInjector::ALWAYS);
  Click(IDC_START);
  EXPECT_EQ(faults.Injected(PortOp::Write), 1);
  EXPECT_FALSE(m_dlg->IsPortOpen());
  EXPECT_EQ(Text(IDC_CONNECT), texts::BUTTON_CONNECT);
  ExpectDeviceButtons(false);
  EXPECT_EQ(m_boxes.FailureCount(), 1u);
  m_boxes.ClearFailures();
  EXPECT_TRUE(PumpUntil([&] { return !m_dlg->IsListening(); }, 2000));
  EXPECT_EQ(Starts(m_sim).size(), 0u);
}

// The module goes away in the middle of a measurement: one failure box, and the dialog shows
// the line as disconnected. Once the module is back on the same port, the operator connects
// and measures again, with no further box.
TEST_F(MeasurementTest, LostLineShowsDisconnectedAndReconnectsOnceTheModuleIsBack) {
  StartConnected("--rate 20 --duration 3 --result 118/76/70");
  Click(IDC_START);
  ASSERT_TRUE(PumpUntil([&] { return m_dlg->Screen().Pressure() > 0; }, kMeasurementMs));
  ASSERT_TRUE(m_sim.Stop());
  ASSERT_TRUE(WaitForReport(texts::WAITING, kMeasurementMs)) << Report();
  EXPECT_FALSE(m_dlg->IsPortOpen());
  EXPECT_EQ(Text(IDC_CONNECT), texts::BUTTON_CONNECT);
  EXPECT_TRUE(Enabled(IDC_PORTS));
  ExpectDeviceButtons(false);
  PumpFor(300);
  const std::vector<std::string> failures = m_boxes.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("WARNING:  ", 0), 0u) << failures[0];
  m_boxes.ClearFailures();

  ASSERT_TRUE(m_sim.Start(kCom, "--rate 20 --duration 1 --result 121/79/64")) << m_sim.Failure();
  Click(IDC_CONNECT);
  ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
  Click(IDC_START);
  EXPECT_TRUE(WaitForReport(quorvel::VerdictText(121, 79, 0), kMeasurementMs)) << Report();
  EXPECT_EQ(View(), VIEW_RESULT);
  EXPECT_TRUE(m_boxes.Boxes().empty());
}

// What the operating system sees of the prefix's processes (the program, Wine's server):
// "<processes> <descriptors>", the processes whose environment names this prefix and the
// descriptors they hold of `line` (a device that has gone shows as "<line> (deleted)").
constexpr char kDescriptorScript[] = R"sh(line="$1"; prefix="$2"
dirs=$(grep -lzx "WINEPREFIX=$prefix" /proc/[0-9]*/environ 2>/dev/null | sed 's|/environ$|/fd|')
procs=$(echo "$dirs" | grep -c /proc/)
fds=$(find $dirs -maxdepth 1 \( -lname "$line" -o -lname "$line (deleted)" \) 2>/dev/null | wc -l)
echo "$procs $fds"
)sh";

struct DescriptorCount {
  int processes = -1;
  int descriptors = -1;
};

DescriptorCount CountDescriptorsOf(const std::string& line) {
  const std::string dir = quorvel::winsupport::MakeTempDir("fds");
  const std::string script = dir + "/count.sh";
  std::ofstream(quorvel::winsupport::ToWindowsPath(script), std::ios::binary) << kDescriptorScript;
  const std::string out = dir + "/count.txt";
  DescriptorCount count;
  std::string text;
  if (!quorvel::winsupport::RunUnixShell("sh '" + script + "' '" + line + "' '" +
                                         quorvel::winsupport::EnvVar("WINEPREFIX") + "' > '" + out + "'") ||
      !quorvel::winsupport::ReadWholeFile(out, text)) {
    return count;
  }
  std::istringstream(text) >> count.processes >> count.descriptors;
  return count;
}

// The device behind COM<com>'s link, as the operating system names it.
std::string DeviceBehind(unsigned com) {
  const std::string out = quorvel::winsupport::MakeTempDir("line") + "/line.txt";
  std::string text;
  if (!quorvel::winsupport::RunUnixShell("readlink -f '" + quorvel::winsupport::ComLinkPath(com) + "' > '" + out + "'") ||
      !quorvel::winsupport::ReadWholeFile(out, text)) {
    return std::string();
  }
  return text.substr(0, text.find('\n'));
}

// The module's line is pulled in the middle of a measurement: while the failure box is up the
// dialog already shows the line gone, and afterwards no process of the prefix holds a
// descriptor of the vanished line (counted as the operating system sees it).
TEST_F(MeasurementTest, PulledLineShowsGoneUnderTheBoxAndNoProcessKeepsIt) {
  if (!quorvel::winsupport::UnderWine()) GTEST_SKIP() << "counts what Linux sees";
  StartConnected("--rate 20 --duration 10");
  Click(IDC_START);
  ASSERT_TRUE(PumpUntil([&] { return m_dlg->Screen().Pressure() > 0; }, kMeasurementMs));
  const std::string line = DeviceBehind(kCom);
  ASSERT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
  const DescriptorCount before = CountDescriptorsOf(line);
  ASSERT_GE(before.processes, 2) << "the program and Wine's server";
  ASSERT_GE(before.descriptors, 1) << "the count does not see the connected line";
  std::mutex lock;
  std::vector<std::string> seenUnderTheBox;
  m_boxes.SetWhileFailureShown([&](const std::string&) {
    const std::vector<std::string> seen{Report(), Text(IDC_CONNECT)};
    std::lock_guard<std::mutex> hold(lock);
    if (seenUnderTheBox.empty()) seenUnderTheBox = seen;
  });

  ASSERT_TRUE(m_sim.Stop());
  ASSERT_TRUE(PumpUntil([&] { return m_boxes.Failures().size() >= 1 && !m_dlg->Port().IsListening(); }, kMeasurementMs));
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(seenUnderTheBox, (std::vector<std::string>{texts::WAITING, texts::BUTTON_CONNECT}));
  }
  DescriptorCount after;
  EXPECT_TRUE(PumpUntil(
      [&] {
        after = CountDescriptorsOf(line);
        return after.descriptors == 0;
      },
      5000))
      << after.descriptors << " descriptors of " << line << " in " << after.processes << " processes";
  EXPECT_GE(after.processes, 2);
  RecordProperty("descriptors_connected", before.descriptors);
  RecordProperty("descriptors_after", after.descriptors);
  RecordProperty("prefix_processes", after.processes);
  EXPECT_EQ(m_boxes.Failures().size(), 1u);
  m_boxes.ClearFailures();
}

// The listener's failure box is up (a read failed mid-measurement, and the operator has not
// dismissed it yet): the listener writes nothing until then. A stop and a start clicked meanwhile
// are refused at once, naming the queue, and leave the panel as it was (the live pressure of
// the measurement that goes on); neither reaches the module later, when the box has gone.
TEST_F(MeasurementTest, CommandsUnderTheListenersBoxAreRefusedAndNeverSentLater) {
  StartConnected("--rate 20 --duration 10");
  Click(IDC_START);
  ASSERT_TRUE(PumpUntil([&] { return m_dlg->Screen().Pressure() > 0; }, kMeasurementMs));
  CHeldListenerBoxes box(m_boxes);
  quorvel::winsupport::CFaultInjector faults;
  faults.Fail(PortOp::Read, ERROR_GEN_FAILURE);
  ASSERT_TRUE(PumpUntil([&] { return box.Up(); }, 3000)) << "the read never failed";

  for (int id : {IDC_STOP, IDC_START}) {
    Click(id);
    EXPECT_EQ(View(), VIEW_MEASURING) << "button " << id;
    EXPECT_EQ(Report(), texts::CONNECTED) << "button " << id;
  }
  const std::vector<std::wstring> failures = m_boxes.WideFailures();
  ASSERT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures[1], PortFailureText("QueueSend()", ERROR_BUSY, kCom));
  EXPECT_EQ(failures[2], PortFailureText("QueueSend()", ERROR_BUSY, kCom));

  box.Dismiss();
  ASSERT_TRUE(PumpUntil([&] { return !box.Up(); }, 3000));
  PumpFor(1500);
  EXPECT_EQ(CountLines(m_sim.Log(), "rx", "STOP"), 0u);
  EXPECT_EQ(Starts(m_sim).size(), 1u) << "a start refused under the box went out after it";
  m_boxes.ClearFailures();
}

// The line of a start's click is left during its wait, and another module's port connected (the
// operator's clicks, taken by the wait's own message loop): the start's retry is not sent to
// that module, which nobody started; the start ends unanswered.
class StartThenAnotherPort : public MeasurementTest {
 protected:
  void TearDown() override {
    MeasurementTest::TearDown();
    m_second.Stop();
  }
  CModuleSim m_second;
};

TEST_F(StartThenAnotherPort, TheStartsRetryStaysWithTheConnectionItWasClickedIn) {
  ASSERT_TRUE(m_sim.Start(kCom, "--silent")) << m_sim.Failure();
  ASSERT_TRUE(m_second.Start(kSecondCom, "--rate 20 --duration 1")) << m_second.Failure();
  OpenDialog();
  const auto indexOf = [&](unsigned com) {
    const std::string name = "COM" + std::to_string(com);
    return SendMessageA(Item(IDC_PORTS), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name.c_str()));
  };
  const LRESULT first = indexOf(kCom);
  const LRESULT index = indexOf(kSecondCom);
  ASSERT_NE(first, CB_ERR);
  ASSERT_NE(index, CB_ERR);
  SendMessageA(Item(IDC_PORTS), CB_SETCURSEL, static_cast<WPARAM>(first), 0);
  Click(IDC_CONNECT);
  ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
  PostClick(IDC_CONNECT);  // disconnects
  PostMessageA(Item(IDC_PORTS), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  PostClick(IDC_CONNECT);  // connects the second module's port
  Click(IDC_START);
  EXPECT_TRUE(m_dlg->IsPortOpen());
  EXPECT_EQ(m_dlg->Port().PortNumber(), kSecondCom);
  EXPECT_EQ(Report(), texts::NO_RESPONSE);
  EXPECT_EQ(Starts(m_sim).size(), 1u);
  PumpFor(300);
  EXPECT_EQ(Starts(m_second).size(), 0u) << "the retry started the other module";
}

// The start's wait has a deadline of its own: even if its timer never fires, it ends after
// the second attempt as usual.
TEST_F(MeasurementTest, StartsWaitEndsWithoutItsTimer) {
  StartConnected("--silent");
  const HWND dialog = m_dlg->GetSafeHwnd();
  static WNDPROC s_dialogProc = nullptr;
  s_dialogProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(dialog, GWLP_WNDPROC));
  const auto withoutTimer = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    if (msg == WM_TIMER) return 0;
    return CallWindowProcA(s_dialogProc, hwnd, msg, wParam, lParam);
  };
  SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+withoutTimer));
  {
    quorvel::winsupport::CWatchdog bound(15000, "the start's wait without its timer");
    Click(IDC_START);
  }
  SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s_dialogProc));
  EXPECT_EQ(Report(), texts::NO_RESPONSE);
  EXPECT_EQ(View(), VIEW_IDLE);
  EXPECT_TRUE(m_sim.WaitForLog([](const auto& log) { return CountLines(log, "rx", "START") == 2; }, 3000));
}

// The port was listed, then its device went away and left its link leading nowhere (an
// adapter pulled out): connecting fails as for any port that cannot be opened.
TEST_F(MeasurementTest, ConnectAfterTheDeviceWentAwayFails) {
  ASSERT_TRUE(m_sim.Start(kCom, "")) << m_sim.Failure();
  OpenDialog();
  ASSERT_EQ(Text(IDC_PORTS), "COM2");
  // However the test ends, the port is left without a device for the tests after it.
  struct PlaceholderAtEnd {
    ~PlaceholderAtEnd() { EXPECT_TRUE(PointComLinkAt(kCom, quorvel::winsupport::COM_PLACEHOLDER_TARGET)); }
  } restore;
  const std::string gone = quorvel::winsupport::MakeTempDir("gone") + "/ttyUSB0";
  ASSERT_TRUE(PointComLinkAt(kCom, gone));
  Click(IDC_CONNECT);
  ExpectConnectFailed();
  ExpectDeviceButtons(false);
}

TEST_F(MeasurementTest, ConnectWithNothingSelectedFailsAndOpensNothing) {
  ASSERT_TRUE(m_sim.Start(kCom, "")) << m_sim.Failure();
  OpenDialog();
  SendMessageA(Item(IDC_PORTS), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  Click(IDC_CONNECT);
  ExpectConnectFailed();
  EXPECT_EQ(Text(IDC_CONNECT), "打開串口");
  ExpectDeviceButtons(false);
  // The port was not taken: another program can still open it.
  CPortHolder other;
  EXPECT_TRUE(other.Open(kCom));
}

TEST_F(MeasurementTest, ConnectToAPortHeldElsewhereFails) {
  ASSERT_TRUE(m_sim.Start(kCom, "")) << m_sim.Failure();
  OpenDialog();  // lists the port while it is free
  CPortHolder other;
  ASSERT_TRUE(other.Open(kCom));
  Click(IDC_CONNECT);
  ExpectConnectFailed();
  ExpectDeviceButtons(false);
}

// Opened, but its listener could not start: connecting fails as the operator is told, and
// nothing holds the port (another program can open it).
TEST_F(MeasurementTest, ConnectWhoseListenerCannotStartFailsAndLeavesThePortFree) {
  ASSERT_TRUE(m_sim.Start(kCom, "")) << m_sim.Failure();
  OpenDialog();
  quorvel::winsupport::CFaultInjector faults;
  faults.Fail(PortOp::ListenerStart, ERROR_NOT_ENOUGH_MEMORY);
  Click(IDC_CONNECT);
  ExpectConnectFailed();
  ExpectDeviceButtons(false);
  CPortHolder other;
  EXPECT_TRUE(other.Open(kCom)) << "the port is still held: " << other.OpenError();
}

// The dialog goes away during the first wait of a start: no second START is sent for it.
TEST_F(MeasurementTest, WindowGoneDuringTheStartsWaitSendsNoFurtherStart) {
  StartConnected("--silent");
  const HWND dialog = m_dlg->GetSafeHwnd();
  PostClick(IDCANCEL);  // taken by the start's wait: the modeless dialog is destroyed
  Click(IDC_START);
  EXPECT_FALSE(IsWindow(dialog));
  PumpFor(500);
  EXPECT_EQ(Starts(m_sim).size(), 1u);
}

TEST_F(MeasurementTest, StartWhileDisconnectedAsksToConnect) {
  ASSERT_TRUE(m_sim.Start(kCom, "")) << m_sim.Failure();
  OpenDialog();
  Click(IDC_START);
  EXPECT_EQ(m_boxes.Boxes(), std::vector<std::string>{texts::BOX_CONNECT_FIRST});
  EXPECT_EQ(Report(), texts::WAITING);
  EXPECT_EQ(View(), VIEW_IDLE);
}

// Watches the bytes the dialog receives, decodes them independently and checks, byte by byte,
// that every valid pressure frame is on the screen at once and nothing else moves it.
class CByteWatcher {
 public:
  CByteWatcher(HWND dialog, const CQuorvelDlg& dlg) : m_hDialog(dialog), m_dlg(dlg) {
    s_self = this;
    m_oldProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(dialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CByteWatcher::Proc)));
  }
  ~CByteWatcher() {
    SetWindowLongPtrA(m_hDialog, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_oldProc));
    s_self = nullptr;
  }
  CByteWatcher(const CByteWatcher&) = delete;
  CByteWatcher& operator=(const CByteWatcher&) = delete;

  size_t pressures = 0, results = 0, errors = 0, mismatches = 0;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CByteWatcher& self = *s_self;
    const uint16_t before = self.m_dlg.Screen().Pressure();
    const LRESULT result = CallWindowProcA(self.m_oldProc, hwnd, msg, wParam, lParam);
    if (msg == WM_PORT_RXBYTE) self.Check(static_cast<uint8_t>(wParam), before);
    return result;
  }
  void Check(uint8_t byte, uint16_t before) {
    const auto report = m_assembler.PushByte(byte);
    const uint16_t now = m_dlg.Screen().Pressure();
    if (!report) {
      if (now != before) ++mismatches;
      return;
    }
    if (const auto* p = std::get_if<quorvel::PressureReport>(&*report)) {
      ++pressures;
      if (now != p->pressure) ++mismatches;
    } else if (std::holds_alternative<quorvel::ResultReport>(*report)) {
      ++results;
    } else {
      ++errors;
    }
  }

  static CByteWatcher* s_self;
  HWND m_hDialog;
  const CQuorvelDlg& m_dlg;
  WNDPROC m_oldProc = nullptr;
  quorvel::CFrameAssembler m_assembler;
};
CByteWatcher* CByteWatcher::s_self = nullptr;

TEST_F(MeasurementTest, NoisyLineReflectsEveryValidFrameAndNothingElse) {
  StartConnected("--noise --seed 7 --rate 20 --duration 2 --result 132/84/66");
  CByteWatcher watcher(m_dlg->GetSafeHwnd(), *m_dlg);
  Click(IDC_START);
  ASSERT_TRUE(WaitForReport(quorvel::VerdictText(132, 84, 0), kMeasurementMs)) << Report();
  const auto log = m_sim.Log();
  const auto sent = Lines(log, "tx", "PRESSURE");
  ASSERT_FALSE(sent.empty());
  EXPECT_GT(CountLines(log, "noise", ""), 0u);
  // Frames sent before the start was written are purged by the port; all later ones count.
  EXPECT_EQ(watcher.pressures, sent.size());
  EXPECT_EQ(watcher.results, 1u);
  EXPECT_EQ(watcher.errors, 0u);
  EXPECT_EQ(watcher.mismatches, 0u);
  EXPECT_EQ(m_dlg->Screen().Pressure(), std::stoi(sent.back().label.substr(9)));
  EXPECT_EQ(View(), VIEW_RESULT);
}

// ---- the window is never held by a listener's box, nor by a driver call ----

// The line is lost and its box stays up while the operator clicks 連接設備 twice (the box has
// no owner: the dialog takes clicks under it). Each click is dealt with at once (ignored: the
// old listener still runs), the dialog keeps painting, and once the box is dismissed nothing
// more happens: the dialog is disconnected throughout, its port closed, and no connect was
// tried.
TEST_F(MeasurementTest, ConnectClicksUnderALostLinesBoxAreIgnoredAtOnce) {
  StartConnected("");
  CHeldListenerBoxes box(m_boxes);
  ASSERT_TRUE(m_sim.Stop());
  ASSERT_TRUE(PumpUntil([&] { return box.Up(); }, kMeasurementMs));
  PostClick(IDC_CONNECT);
  Click(IDC_CONNECT);
  PumpFor(200);  // the posted click too
  EXPECT_TRUE(box.Up()) << "a click waited for the box to go";
  const HWND dialog = m_dlg->GetSafeHwnd();
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
  PumpFor(100);
  EXPECT_FALSE(GetUpdateRect(dialog, nullptr, FALSE)) << "the dialog did not paint under the box";
  EXPECT_TRUE(box.Up());
  const auto expectDisconnected = [&] {
    EXPECT_FALSE(m_dlg->IsPortOpen());
    EXPECT_EQ(Text(IDC_CONNECT), texts::BUTTON_CONNECT);
    EXPECT_EQ(Report(), texts::WAITING);
    EXPECT_TRUE(Enabled(IDC_PORTS));
    ExpectDeviceButtons(false);
  };
  expectDisconnected();

  box.Dismiss();
  EXPECT_TRUE(PumpUntil([&] { return !m_dlg->IsListening() && m_dlg->Port().HeldPort() == 0; }, 5000))
      << "the lost line's device is still held";
  PumpFor(300);
  expectDisconnected();
  EXPECT_EQ(m_boxes.Boxes(), std::vector<std::string>{}) << "a click ran a connect after the box";
  EXPECT_EQ(m_boxes.FailureCount(), 1u);
  m_boxes.ClearFailures();
}

// The operator closes the dialog while the lost line's box is still up (it has no owner, so it
// does not keep the dialog from closing): the close does not wait for the box, nor for the
// listener showing it, whose bound is seconds; the listener ends on its own once the box is
// dismissed.
TEST_F(MeasurementTest, CloseUnderALostLinesBoxIsNotHeldByIt) {
  // A close is meant to feel as immediate as a click; room for a loaded machine.
  constexpr ULONGLONG kCloseBoundMs = 100 + 200;
  StartConnected("");
  CHeldListenerBoxes box(m_boxes);
  ASSERT_TRUE(m_sim.Stop());
  ASSERT_TRUE(PumpUntil([&] { return box.Up(); }, kMeasurementMs));
  const ULONGLONG before = GetTickCount64();
  m_dlg.reset();
  EXPECT_LT(GetTickCount64() - before, kCloseBoundMs) << "the close waited for the listener under its box";
  EXPECT_TRUE(box.Up()) << "the box went before the close ended";

  box.Dismiss();
  EXPECT_TRUE(PumpUntil([&] { return !box.Up(); }, 5000));
  PumpFor(100);  // the listener ends behind its box
  EXPECT_EQ(m_boxes.FailureCount(), 1u);
  m_boxes.ClearFailures();
}

// A driver whose settings call never returns, asked by the watchdog while the module is quiet:
// the listener holds the port's lock across it. A command click still returns at once (its
// frame is refused), disconnecting does, and closing the dialog ends within the listener's
// bound; the listener given up on closes the device itself once the call returns.
framework::CHandle g_driverReturns;
std::atomic<int> g_stuckCalls{0};
bool SettingsCallNeverReturns(PortOp op, const PortCall& /*call*/, DWORD& /*result*/) {
  if (op != PortOp::ProbeSettings) return false;
  ++g_stuckCalls;
  WaitForSingleObject(g_driverReturns.Get(), 20000);  // "never", bounded for a test
  return false;  // then the real call
}

TEST_F(MeasurementTest, DriverCallThatNeverReturnsHoldsNeitherAClickNorTheClose) {
  StartConnected("--silent");
  g_driverReturns = framework::CHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  g_stuckCalls = 0;
  const PortFaultFn previous = SetPortFaultHook(&SettingsCallNeverReturns);
  struct Restore {
    PortFaultFn hook;
    ~Restore() {
      SetEvent(g_driverReturns.Get());
      SetPortFaultHook(hook);
    }
  } restore{previous};
  ASSERT_TRUE(PumpUntil([] { return g_stuckCalls.load() > 0; }, 5000)) << "the watchdog never asked the device";

  // A click is meant to feel immediate, a tenth of a second (the lock is tried for 80 ms), and
  // the close to end within the listener's bound; each with room for a loaded machine.
  constexpr ULONGLONG kLoadMarginMs = 200;
  constexpr ULONGLONG kClickBoundMs = 100 + kLoadMarginMs;
  ULONGLONG before = GetTickCount64();
  Click(IDC_STOP);
  EXPECT_LT(GetTickCount64() - before, kClickBoundMs) << "the click waited for the driver";
  EXPECT_TRUE(Enabled(IDC_STOP));
  // Its frame was refused, and the operator told so (StopClick checks what the box says).
  EXPECT_EQ(m_boxes.FailureCount(), 1u);
  m_boxes.ClearFailures();
  before = GetTickCount64();
  Click(IDC_CONNECT);
  EXPECT_LT(GetTickCount64() - before, kClickBoundMs) << "the disconnect waited for the driver";
  EXPECT_FALSE(m_dlg->IsPortOpen());
  before = GetTickCount64();
  m_dlg.reset();
  EXPECT_LT(GetTickCount64() - before, CSerialPort::LISTENER_END_BOUND_MS + kLoadMarginMs)
      << "the close waited for the driver";

  SetEvent(g_driverReturns.Get());
  CPortHolder other;
  EXPECT_TRUE(PumpUntil([&] { return other.Open(kCom); }, 5000))
      << "the listener given up on did not close the device: " << other.OpenError();
  EXPECT_EQ(CountLines(m_sim.Log(), "rx", "STOP"), 0u);
}

// Every command's write is preceded by a purge of the line, as the port's contract says
// (nothing the module sent before a command is taken for its answer). A pseudo-terminal shows
// no purge, so the preload library counts them per line.
long PurgesOf(const std::string& line) {
  std::string name = line.substr(std::string("/dev/").size());
  for (char& c : name) c = c == '/' ? '-' : c;
  const std::string path =
      quorvel::winsupport::ToWindowsPath(quorvel::winsupport::EnvVar("QUORVEL_SERIAL_DIR") + "/purges/" + name);
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<long>(data.nFileSizeLow);
}

TEST_F(MeasurementTest, EveryCommandsWriteIsPrecededByAPurge) {
  if (!quorvel::winsupport::UnderWine()) GTEST_SKIP() << "the preload library counts the purges";
  ASSERT_TRUE(m_sim.Start(kCom, "")) << m_sim.Failure();
  const std::string line = DeviceBehind(kCom);
  ASSERT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
  long perPurge = 0;
  {
    CPortHolder other;
    ASSERT_TRUE(other.Open(kCom)) << other.OpenError();
    const long before = PurgesOf(line);
    ASSERT_TRUE(PurgeComm(other.Handle(), PURGE_ALL));
    perPurge = PurgesOf(line) - before;
    ASSERT_GT(perPurge, 0) << "the preload library counts no purge";
  }
  const long beforeConnect = PurgesOf(line);
  OpenDialog();
  Click(IDC_CONNECT);
  ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
  // The open purges, and so does the listener as it starts.
  ASSERT_TRUE(PumpUntil([&] { return PurgesOf(line) - beforeConnect == 2 * perPurge; }, 3000))
      << PurgesOf(line) - beforeConnect;
  for (const auto& command : {std::make_pair(IDC_STOP, "STOP"), std::make_pair(IDC_SLEEP, "SLEEP"),
                              std::make_pair(IDC_WAKE, "WAKE")}) {
    SCOPED_TRACE(command.second);
    const long before = PurgesOf(line);
    Click(command.first);
    ASSERT_TRUE(m_sim.WaitForLog([&](const auto& log) { return CountLines(log, "rx", command.second) == 1; }, 3000));
    EXPECT_EQ(PurgesOf(line) - before, perPurge);
  }
}

// ---- a driver call that never returns: the operator is told, and goes on elsewhere ----

// A click's bound (about 100 ms, the command clicks' lock bound and the connect's own work),
// with a margin for a loaded machine.
constexpr ULONGLONG kPromptClickMs = 250;

// The driver call `op`, on the first device it is made on, does not return until the test
// lets it (bounded, 20 s); the same call on any other device goes through.
class CStuckDriverCall {
 public:
  explicit CStuckDriverCall(PortOp op) : m_hReturn(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    s_op = op;
    s_device = nullptr;
    s_calls = 0;
    s_return = m_hReturn.Get();
    s_code = ERROR_SUCCESS;
    m_previous = SetPortFaultHook(&CStuckDriverCall::Hook);
  }
  ~CStuckDriverCall() {
    Return();
    SetPortFaultHook(m_previous);
    // A call still inside the hook has been let go; it no longer looks at these.
    s_op = PortOp::Count;
  }
  CStuckDriverCall(const CStuckDriverCall&) = delete;
  CStuckDriverCall& operator=(const CStuckDriverCall&) = delete;

  bool WaitUntilStuck(DWORD ms) const { return PumpUntil([] { return s_calls.load() > 0; }, ms); }
  void Return() { SetEvent(m_hReturn.Get()); }
  // Ends the stuck call with `code` instead of the real call.
  void ReturnWith(DWORD code) {
    s_code = code;
    Return();
  }

 private:
  static bool Hook(PortOp op, const PortCall& call, DWORD& result) {
    // A write to the line's pseudo-terminal completes at once; a driver's goes pending, and
    // its completion is then waited for: the write is made here and reported pending.
    if (op == PortOp::Write && s_op.load() == PortOp::WriteCompletion && call.bytes) {
      if (!WriteFile(call.device, call.bytes, call.count, nullptr, call.record) && GetLastError() != ERROR_IO_PENDING) {
        return false;
      }
      result = ERROR_IO_PENDING;
      return true;
    }
    if (op != s_op.load()) return false;
    HANDLE first = nullptr;
    if (!s_device.compare_exchange_strong(first, call.device) && first != call.device) return false;
    ++s_calls;
    WaitForSingleObject(s_return.load(), 20000);  // "never", bounded for a test
    result = s_code.load();
    return result != ERROR_SUCCESS;  // else the real call
  }

  static std::atomic<PortOp> s_op;
  static std::atomic<HANDLE> s_device;
  static std::atomic<int> s_calls;
  static std::atomic<HANDLE> s_return;
  static std::atomic<DWORD> s_code;
  framework::CHandle m_hReturn;
  PortFaultFn m_previous = nullptr;
};
std::atomic<PortOp> CStuckDriverCall::s_op{PortOp::Count};
std::atomic<HANDLE> CStuckDriverCall::s_device{nullptr};
std::atomic<int> CStuckDriverCall::s_calls{0};
std::atomic<HANDLE> CStuckDriverCall::s_return{nullptr};
std::atomic<DWORD> CStuckDriverCall::s_code{ERROR_SUCCESS};

// 停止測量 while a driver call (the watchdog's settings probe) holds the line's lock beyond the
// queue's bound: the frame is never sent, and the operator reads why (the failure box naming the
// queue, with the system's text for a timeout), not that the module stopped; the buttons are as
// after any command. On a line whose driver answers the same click reports the stop done.
struct StopCase {
  const char* name;
  bool stuck;
};

class StopClick : public MeasurementTest, public testing::WithParamInterface<StopCase> {};

TEST_P(StopClick, ReportsDoneOnlyForAQueuedFrame) {
  const StopCase& c = GetParam();
  StartConnected("--silent");
  std::optional<CStuckDriverCall> stuck;
  if (c.stuck) {
    stuck.emplace(PortOp::ProbeSettings);
    ASSERT_TRUE(stuck->WaitUntilStuck(5000)) << "the watchdog never asked the device";
  }
  Click(IDC_STOP);
  const std::vector<std::wstring> failures = m_boxes.WideFailures();
  if (c.stuck) {
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], PortFailureText("QueueSend()", ERROR_TIMEOUT, kCom));
    EXPECT_EQ(Report(), texts::CONNECTED) << "a frame that was not sent reads as done";
  } else {
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(Report(), texts::STOPPED);
  }
  EXPECT_EQ(View(), VIEW_IDLE);
  EXPECT_FALSE(m_dlg->IsBusy());
  EXPECT_TRUE(m_dlg->IsPortOpen());
  ExpectDeviceButtons(true);
  if (stuck) stuck->Return();
  if (c.stuck) {
    PumpFor(500);  // the listener goes on once the call returns: the refused frame stays unsent
    EXPECT_EQ(CountLines(m_sim.Log(), "rx", "STOP"), 0u);
  } else {
    EXPECT_TRUE(m_sim.WaitForLog([](const auto& log) { return CountLines(log, "rx", "STOP") == 1; }, 3000));
  }
  m_boxes.ClearFailures();
}

INSTANTIATE_TEST_SUITE_P(Lines, StopClick,
                         testing::Values(StopCase{"LockHeldByAStuckCall", true}, StopCase{"DriverAnswers", false}),
                         [](const testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

// The listener is stuck in a driver call that does not return (the watchdog's settings probe,
// or a write's completion) when the operator disconnects. Connecting to another port works at
// once and measures; connecting to the stuck port fails as for a port held elsewhere; once the
// call returns, that port connects and measures too. No click waits for the stuck call, and the
// listener given up on says nothing when its call ends at last, even with a failure: no box
// over the other port's measurement.
struct StuckCallCase {
  const char* name;
  PortOp op;
  DWORD returns = ERROR_SUCCESS;  // how the stuck call ends at last: the real call, or this error
};

class StuckDriverCall : public MeasurementTest, public testing::WithParamInterface<StuckCallCase> {
 protected:
  void TearDown() override {
    MeasurementTest::TearDown();
    m_second.Stop();
  }
  void Select(unsigned com) {
    const std::string name = "COM" + std::to_string(com);
    const LRESULT index =
        SendMessageA(Item(IDC_PORTS), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(name.c_str()));
    ASSERT_NE(index, CB_ERR) << name << " is not listed";
    SendMessageA(Item(IDC_PORTS), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  ULONGLONG TimedClick(int id) {
    const ULONGLONG before = GetTickCount64();
    Click(id);
    return GetTickCount64() - before;
  }
  void MeasureAndExpect(uint16_t systolic, uint16_t diastolic) {
    Click(IDC_START);
    EXPECT_TRUE(WaitForReport(quorvel::VerdictText(systolic, diastolic, 0), kMeasurementMs)) << Report();
  }

  CModuleSim m_second;
};

TEST_P(StuckDriverCall, AnotherPortConnectsAtOnceAndTheStuckOneOnceTheCallReturns) {
  const StuckCallCase& c = GetParam();
  ASSERT_TRUE(m_sim.Start(kCom, "--rate 20 --duration 1 --result 118/76/70")) << m_sim.Failure();
  ASSERT_TRUE(m_second.Start(kSecondCom, "--rate 20 --duration 1 --result 121/79/64")) << m_second.Failure();
  OpenDialog();
  ASSERT_EQ(quorvel::winsupport::ComboEntries(Item(IDC_PORTS)), (std::vector<std::string>{"COM2", "COM3"}));
  Select(kCom);
  CStuckDriverCall stuck(c.op);
  Click(IDC_CONNECT);
  ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
  if (c.op == PortOp::WriteCompletion) Click(IDC_WAKE);  // its write's completion never comes
  ASSERT_TRUE(stuck.WaitUntilStuck(5000)) << "the call was never made";

  EXPECT_LT(TimedClick(IDC_CONNECT), kPromptClickMs) << "the disconnect waited";
  ASSERT_FALSE(m_dlg->IsPortOpen());
  Select(kSecondCom);
  EXPECT_LT(TimedClick(IDC_CONNECT), kPromptClickMs) << "the connect waited for the stuck listener";
  ASSERT_TRUE(m_dlg->IsPortOpen()) << "the connect was ignored: " << Report();
  EXPECT_EQ(Report(), texts::CONNECTED);
  MeasureAndExpect(121, 79);

  EXPECT_LT(TimedClick(IDC_CONNECT), kPromptClickMs) << "the disconnect waited";
  Select(kCom);
  Click(IDC_CONNECT);
  ExpectConnectFailed();
  ExpectDeviceButtons(false);

  stuck.ReturnWith(c.returns);
  CPortHolder other;
  ASSERT_TRUE(PumpUntil(
      [&] {
        const bool free = other.Open(kCom);
        other.Close();
        return free;
      },
      5000))
      << "the listener given up on did not close its device once its call returned";
  Click(IDC_CONNECT);
  ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
  MeasureAndExpect(118, 76);
  EXPECT_EQ(m_boxes.FailureCount(), 0u) << m_boxes.Failures().front();
}

INSTANTIATE_TEST_SUITE_P(Calls, StuckDriverCall,
                         testing::Values(StuckCallCase{"SettingsProbe", PortOp::ProbeSettings},
                                         StuckCallCase{"WriteCompletion", PortOp::WriteCompletion},
                                         StuckCallCase{"SettingsProbeFailsLate", PortOp::ProbeSettings, ERROR_GEN_FAILURE}),
                         [](const testing::TestParamInfo<StuckCallCase>& param) { return std::string(param.param.name); });

}  // namespace
