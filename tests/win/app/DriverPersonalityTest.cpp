// The program against the ways real USB-serial drivers behave, where Wine's serial layer is
// kinder: each driver family's way of reporting a pulled adapter (idle, mid-stream, mid-write),
// a wait that never ends, a data event raised only for new bytes, settings left on the port by
// another program, and a re-plugged adapter that refuses opens for a moment. The real dialog
// in-process against the simulated module; the driver's ways through the port's fault seam
// (DriverStandIn.h). Every wait is bounded.
#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "DialogTest.h"
#include "DriverStandIn.h"
#include "MessageRecorder.h"
#include "ModuleSim.h"
#include "PortFaults.h"
#include "SerialTestSupport.h"
#include "UnixProcess.h"
#include "WinSupport.h"
#include "app/QuorvelDlg.h"
#include "res/ReportTexts.h"
#include "res/resource.h"
#include "res/texts.h"

namespace texts = quorvel::texts;

namespace {

using quorvel::winsupport::CBoxRecorder;
using quorvel::winsupport::CDriverStandIn;
using quorvel::winsupport::CModuleSim;
using quorvel::winsupport::CountLines;
using quorvel::winsupport::CPortHolder;
using quorvel::winsupport::DriverFamily;
using quorvel::winsupport::PumpFor;
using quorvel::winsupport::PumpUntil;

constexpr unsigned kCom = 4;
constexpr DWORD kMeasurementMs = 20000;
// A pulled adapter is noticed, its listener gone and its device closed within this time,
// whatever the driver does.
constexpr DWORD kNoticedWithinMs = 2000;
constexpr DWORD kNoSuchDevice = 433;  // ERROR_NO_SUCH_DEVICE, which MinGW's headers lack

// The families as public sources (serial libraries' trackers and vendors' notes) report them.
const DriverFamily kFtdi{"FTDI", true, ERROR_OPERATION_ABORTED, ERROR_OPERATION_ABORTED, ERROR_OPERATION_ABORTED};
const DriverFamily kPl2303{"PL2303", true, ERROR_SUCCESS, ERROR_BAD_COMMAND, ERROR_BAD_COMMAND};
const DriverFamily kCdc{"CDC", true, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND};
const DriverFamily kCh340{"CH340", true, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED};
const DriverFamily kBluetooth{"Bluetooth", true, ERROR_DEVICE_REMOVED, ERROR_DEVICE_REMOVED, ERROR_DEVICE_REMOVED};
const DriverFamily kWaitNeverEnds{"WaitNeverEnds", false, ERROR_SUCCESS, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE};

class DriverTest : public quorvel::winsupport::CRecordedDialogFixture {
 protected:
  void TearDown() override {
    m_dlg.reset();
    m_sim.Stop();
  }

  void StartConnected(const std::string& args) {
    ASSERT_TRUE(m_sim.Start(kCom, args)) << m_sim.Failure();
    ASSERT_NO_FATAL_FAILURE(OpenDialog());
    Click(IDC_CONNECT);
    ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
  }

  bool WaitForReport(const std::string& text, DWORD ms) {
    return PumpUntil([&] { return Report() == text; }, ms);
  }
  // No listener runs for the port, and the port holds no device.
  bool LineReleased() const {
    const CSerialPortProbe probe(m_dlg->Port());
    return !m_dlg->Port().IsListening() && probe.Device() == nullptr;
  }

  // Outlives the dialog (TearDown closes that first): the listener's last calls still reach it.
  CDriverStandIn m_driver;
  CModuleSim m_sim;
};

// ---- unplug: each family, idle, mid-stream and mid-write ----

enum class Moment { Idle, MidStream, MidWrite };

struct UnplugCase {
  DriverFamily family;
  Moment moment;
};

void PrintTo(const UnplugCase& c, std::ostream* out) { *out << c.family.name << "/" << static_cast<int>(c.moment); }

class UnplugTest : public DriverTest, public testing::WithParamInterface<UnplugCase> {
 protected:
  // What the dialog showed while the failure box was up.
  struct AtTheBox {
    std::mutex lock;
    std::string report;
    std::string connect;
  };
};

TEST_P(UnplugTest, OneBoxDialogToldFirstLineReleasedAndNothingRunsOn) {
  const UnplugCase& c = GetParam();
  StartConnected(c.moment == Moment::MidStream ? "--rate 20 --duration 30" : "");
  if (c.moment == Moment::MidStream) {
    Click(IDC_START);
    ASSERT_TRUE(m_dlg->PressureSeen());
  }
  AtTheBox seen;
  m_boxes.SetWhileFailureShown([&](const std::string&) {
    const std::string report = Report();
    const std::string connect = Text(IDC_CONNECT);
    std::lock_guard<std::mutex> hold(seen.lock);
    if (seen.report.empty()) {
      seen.report = report;
      seen.connect = connect;
    }
  });

  m_driver.Unplug(c.family, c.moment == Moment::Idle);
  if (c.moment == Moment::MidWrite) Click(IDC_WAKE);
  EXPECT_TRUE(PumpUntil([&] { return LineReleased(); }, kNoticedWithinMs))
      << "listener " << (m_dlg->Port().IsListening() ? "still running" : "ended") << ", device "
      << (CSerialPortProbe(m_dlg->Port()).Device() ? "still open" : "closed");
  PumpFor(300);

  ASSERT_EQ(m_boxes.FailureCount(), 1u);
  EXPECT_EQ(m_boxes.Failures()[0].rfind("WARNING:  ", 0), 0u) << m_boxes.Failures()[0];
  {
    std::lock_guard<std::mutex> hold(seen.lock);
    EXPECT_EQ(seen.report, texts::WAITING) << "the box came up before the dialog heard of the loss";
    EXPECT_EQ(seen.connect, texts::BUTTON_CONNECT);
  }
  EXPECT_FALSE(m_dlg->IsPortOpen());
  EXPECT_EQ(Text(IDC_CONNECT), texts::BUTTON_CONNECT);
  for (int id : {IDC_START, IDC_STOP, IDC_SLEEP, IDC_WAKE}) EXPECT_FALSE(IsWindowEnabled(Item(id))) << id;
  CPortHolder other;
  EXPECT_TRUE(other.Open(kCom)) << "the lost line's device is still held: " << other.OpenError();
  other.Close();
  if (quorvel::winsupport::UnderWine()) {
    const double cpuBefore = quorvel::winsupport::UnixProcessCpuSeconds();
    PumpFor(1000);
    EXPECT_LT(quorvel::winsupport::UnixProcessCpuSeconds() - cpuBefore, 0.2) << "something still polls the line";
  }
}

std::vector<UnplugCase> UnplugCases() {
  std::vector<UnplugCase> cases;
  for (const DriverFamily& family : {kFtdi, kPl2303, kCdc, kCh340, kBluetooth, kWaitNeverEnds}) {
    for (Moment moment : {Moment::Idle, Moment::MidStream, Moment::MidWrite}) cases.push_back({family, moment});
  }
  return cases;
}

std::string UnplugCaseName(const testing::TestParamInfo<UnplugCase>& info) {
  static const char* const kMoments[] = {"Idle", "MidStream", "MidWrite"};
  return std::string(info.param.family.name) + "_" + kMoments[static_cast<int>(info.param.moment)];
}

INSTANTIATE_TEST_SUITE_P(Families, UnplugTest, testing::ValuesIn(UnplugCases()), UnplugCaseName);

// The operator clicks while the lost line's box is still up: start asks to connect first, and
// connect is ignored (the lost line's listener still runs, and waiting for it would hold the
// window while the box is up). The dialog is left consistent: disconnected, no listener, no
// device.
TEST_F(DriverTest, ClicksUnderTheLostLineBoxLeaveTheDialogConsistent) {
  StartConnected("");
  const HWND dialog = m_dlg->GetSafeHwnd();
  m_boxes.SetWhileFailureShown([&](const std::string&) {
    for (int id : {IDC_START, IDC_CONNECT}) {
      PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }
    Sleep(300);  // the box stays up while the clicks are handled
  });
  m_driver.Unplug(kCdc, true);
  ASSERT_TRUE(PumpUntil([&] { return m_boxes.FailureCount() >= 1 && !m_dlg->IsListening(); }, kMeasurementMs));
  PumpFor(300);
  EXPECT_EQ(m_boxes.Boxes(), (std::vector<std::string>{texts::BOX_CONNECT_FIRST}));
  EXPECT_EQ(m_boxes.FailureCount(), 1u);
  EXPECT_FALSE(m_dlg->IsPortOpen());
  EXPECT_TRUE(LineReleased());
  EXPECT_EQ(Report(), texts::WAITING);
  EXPECT_EQ(Text(IDC_CONNECT), texts::BUTTON_CONNECT);
  for (int id : {IDC_STOP, IDC_SLEEP, IDC_WAKE}) EXPECT_FALSE(IsWindowEnabled(Item(id))) << id;
}

// ---- replug: opens refused for 0.8 s, with each code a re-plugged adapter gives ----

TEST_F(DriverTest, ReplugWhoseOpensFailForAMomentConnectsOnTheFirstClick) {
  StartConnected("");
  m_driver.Unplug(kCdc, true);
  ASSERT_TRUE(WaitForReport(texts::WAITING, kMeasurementMs)) << Report();
  ASSERT_TRUE(PumpUntil([&] { return m_boxes.FailureCount() >= 1; }, kMeasurementMs));
  PumpFor(300);
  m_boxes.ClearFailures();
  quorvel::winsupport::CMessageRecorder other;
  for (DWORD code : {DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_FILE_NOT_FOUND}, kNoSuchDevice}) {
    SCOPED_TRACE(code);
    m_driver.Replug(code, 800);
    const int failedBefore = m_driver.FailedOpens();
    // A message waiting for this thread is handled while the connect retries: the window
    // stays responsive.
    int failedWhenHandled = -1;
    other.SetObserver([&](const quorvel::winsupport::RecordedMessage&) { failedWhenHandled = m_driver.FailedOpens(); });
    PostMessageA(other.Handle(), WM_USER + 50, 0, 0);
    Click(IDC_CONNECT);
    ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
    EXPECT_EQ(Report(), texts::CONNECTED);
    EXPECT_GT(m_driver.FailedOpens(), failedBefore) << "the open was never refused";
    EXPECT_GT(failedWhenHandled, failedBefore) << "the window was not served while the connect waited";
    const std::size_t wakes = CountLines(m_sim.Log(), "rx", "WAKE");
    Click(IDC_WAKE);
    EXPECT_TRUE(m_sim.WaitForLog([&](const auto& log) { return CountLines(log, "rx", "WAKE") == wakes + 1; }, 3000));
    Click(IDC_CONNECT);  // disconnect for the next code
    ASSERT_FALSE(m_dlg->IsPortOpen());
  }
  EXPECT_TRUE(m_boxes.Boxes().empty()) << m_boxes.Boxes().front();
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// ---- a data event for new bytes only: nothing waits for the next byte ----

// Every frame of the stream lands while the wait is not yet armed (the stand-in holds the
// arming until the module's next frame is queued): its bytes get no event of their own.
TEST_F(DriverTest, EdgeTriggeredDataEventsLeaveNoByteWaitingForTheNext) {
  m_driver.SetEdgeTriggered(true);
  StartConnected("--rate 10 --duration 2 --result 132/84/66");
  Click(IDC_START);
  EXPECT_TRUE(WaitForReport(quorvel::VerdictText(132, 84, 0), kMeasurementMs)) << Report();
  EXPECT_EQ(m_driver.TimesLeftWaiting(), 0) << "queued bytes waited for the next ones to arrive";
  EXPECT_EQ(m_dlg->Screen().Systolic(), 132);
  EXPECT_EQ(m_boxes.FailureCount(), 0u);
}

// ---- settings another program left on the port ----

DCB LeftByAnotherProgram() {
  DCB dcb = {};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 9600;
  dcb.fBinary = FALSE;
  dcb.fParity = TRUE;
  dcb.fOutxCtsFlow = TRUE;
  dcb.fOutxDsrFlow = TRUE;
  dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
  dcb.fDsrSensitivity = TRUE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fOutX = TRUE;
  dcb.fInX = TRUE;
  dcb.fErrorChar = TRUE;
  dcb.fNull = TRUE;
  dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
  dcb.fAbortOnError = TRUE;
  dcb.XonLim = 60000;
  dcb.XoffLim = 60000;
  dcb.ByteSize = 7;
  dcb.Parity = EVENPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  dcb.ErrorChar = '?';
  dcb.EofChar = 0x1A;
  dcb.EvtChar = 0x0D;
  return dcb;
}

TEST_F(DriverTest, SettingsLeftByAnotherProgramAreAllReplacedOnOpen) {
  m_driver.LeaveSettings(LeftByAnotherProgram());
  StartConnected("--rate 20 --duration 1 --result 120/80/72");
  const std::optional<DCB> written = m_driver.WrittenSettings();
  ASSERT_TRUE(written.has_value()) << "the settings were never written";
  const DCB& dcb = *written;
  const struct {
    const char* field;
    DWORD value;
    DWORD expected;
  } fields[] = {{"BaudRate", dcb.BaudRate, 115200},
                {"ByteSize", dcb.ByteSize, 8},
                {"Parity", dcb.Parity, NOPARITY},
                {"StopBits", dcb.StopBits, ONESTOPBIT},
                {"fBinary", dcb.fBinary, TRUE},
                {"fParity", dcb.fParity, FALSE},
                {"fOutxCtsFlow", dcb.fOutxCtsFlow, FALSE},
                {"fOutxDsrFlow", dcb.fOutxDsrFlow, FALSE},
                {"fDtrControl", dcb.fDtrControl, DTR_CONTROL_ENABLE},
                {"fDsrSensitivity", dcb.fDsrSensitivity, FALSE},
                {"fOutX", dcb.fOutX, FALSE},
                {"fInX", dcb.fInX, FALSE},
                {"fErrorChar", dcb.fErrorChar, FALSE},
                {"fNull", dcb.fNull, FALSE},
                {"fRtsControl", dcb.fRtsControl, RTS_CONTROL_ENABLE},
                {"fAbortOnError", dcb.fAbortOnError, FALSE}};
  for (const auto& f : fields) EXPECT_EQ(f.value, f.expected) << f.field;
  // Limits a driver with the smallest common input queue (4096 bytes) accepts.
  EXPECT_GT(dcb.XonLim, 0u);
  EXPECT_GT(dcb.XoffLim, 0u);
  EXPECT_LE(dcb.XonLim + dcb.XoffLim, 4096u);

  Click(IDC_START);
  EXPECT_TRUE(WaitForReport(quorvel::VerdictText(120, 80, 0), kMeasurementMs)) << Report();
  EXPECT_EQ(m_boxes.FailureCount(), 0u) << m_boxes.Failures().front();
}

// ---- a write in progress, a held read, a device that misses its first answers ----

// 停止測量 and then 斷開設備 at once on a slow adapter (a byte every 80 ms): the write under way
// when the disconnect asks the listener to end completes, so the module gets the whole STOP
// frame, and nothing is shown.
TEST_F(DriverTest, StopThenDisconnectAtOnceOnASlowAdapterWritesTheWholeStopFrame) {
  StartConnected("");
  m_driver.SlowWrites(80);
  Click(IDC_STOP);
  ASSERT_EQ(Report(), texts::STOPPED);
  // The write has begun (the listener took the frame): a send it has not yet taken would be
  // dropped by the stop, as the port's contract says.
  ASSERT_TRUE(PumpUntil([&] { return m_driver.WritesStarted() == 1; }, 3000));
  Click(IDC_CONNECT);
  ASSERT_FALSE(m_dlg->IsPortOpen());
  EXPECT_TRUE(m_sim.WaitForLog([](const auto& log) { return CountLines(log, "rx", "STOP") == 1; }, 3000))
      << "the STOP frame was cut off by the disconnect";
  EXPECT_TRUE(PumpUntil([&] { return !m_dlg->IsListening(); }, 3000));
  PumpFor(200);
  EXPECT_EQ(CountLines(m_sim.Log(), "rx-bad"), 0u);
  EXPECT_EQ(m_boxes.FailureCount(), 0u) << m_boxes.Failures().front();
}

// A device that misses every first probe of the watchdog and answers the second: each miss
// counts, so the line is lost after the expected number of them (three); the operator sees the
// first miss's box, then the dialog disconnected with the loss's box, not a box every second for
// ever, and never a line dropped without a word.
TEST_F(DriverTest, DeviceMissingEveryFirstProbeIsLostAndTold) {
  StartConnected("");
  m_driver.FailEveryFirstProbe(ERROR_GEN_FAILURE);
  const DWORD lostWithin = CLineHealth::LOST_AFTER_FAILURES * (1000 + CPortListener::PROBE_RETRY_MS) + 3000;
  EXPECT_TRUE(PumpUntil([&] { return !m_dlg->IsPortOpen(); }, lostWithin))
      << m_driver.FailedProbes() << " probes missed, " << m_boxes.FailureCount() << " boxes, still connected";
  EXPECT_TRUE(PumpUntil([&] { return LineReleased(); }, kNoticedWithinMs));
  PumpFor(1500);  // a watchdog period and more: nothing comes after
  EXPECT_EQ(m_driver.FailedProbes(), static_cast<int>(CLineHealth::LOST_AFTER_FAILURES));
  ASSERT_EQ(m_boxes.FailureCount(), 2u);
  for (const std::string& box : m_boxes.Failures()) {
    EXPECT_EQ(box.rfind("WARNING:  ClearCommError() Failed with the following error: \n", 0), 0u) << box;
  }
  EXPECT_EQ(Report(), texts::WAITING);
  EXPECT_EQ(Text(IDC_CONNECT), texts::BUTTON_CONNECT);
}

// Probe misses now and then, each after the device has answered the watchdog at once since, are
// moments: each is told, and they never add up to a lost line.
TEST_F(DriverTest, IsolatedProbeMissesNeverAddUpToALostLine) {
  StartConnected("--silent");
  quorvel::winsupport::CFaultInjector faults;
  for (int miss = 1; miss <= static_cast<int>(CLineHealth::LOST_AFTER_FAILURES); ++miss) {
    faults.Fail(PortOp::ProbeStatus, ERROR_GEN_FAILURE);
    ASSERT_TRUE(PumpUntil([&] { return faults.Injected(PortOp::ProbeStatus) == miss; }, 3000)) << "miss " << miss;
    PumpFor(1500);  // a watchdog period: the device answers at once
  }
  EXPECT_TRUE(m_dlg->IsPortOpen()) << "isolated misses lost the line";
  EXPECT_TRUE(m_dlg->IsListening());
  EXPECT_EQ(m_boxes.FailureCount(), CLineHealth::LOST_AFTER_FAILURES);
  m_boxes.ClearFailures();
}

// A start clicked while a slow adapter still writes the STOP before it waits behind that write.
// Once the screen has said the start went unanswered, its STARTs are withdrawn: the module gets
// the STOP, and no START after it inflates the cuff for a start given up on.
TEST_F(DriverTest, AStartGivenUpOnIsNeverWrittenBehindASlowWrite) {
  StartConnected("--silent");
  m_driver.SlowWrites(700);  // five bytes: three and a half seconds, past the start's two waits
  Click(IDC_STOP);
  ASSERT_TRUE(PumpUntil([&] { return m_driver.WritesStarted() == 1; }, 3000));
  Click(IDC_START);
  EXPECT_EQ(Report(), texts::NO_RESPONSE);
  ASSERT_TRUE(m_sim.WaitForLog([](const auto& log) { return CountLines(log, "rx", "STOP") == 1; }, 8000))
      << "the STOP never arrived";
  PumpFor(1500);
  EXPECT_EQ(CountLines(m_sim.Log(), "rx", "START"), 0u);
  EXPECT_EQ(m_driver.WritesStarted(), 1);
}

// The driver holds a read pending while the module streams; the operator disconnects. The
// read is ended by the program itself (aborted by its own cancel): that is no failure, and no
// box comes up.
TEST_F(DriverTest, DisconnectDuringAHeldReadEndsQuietly) {
  StartConnected("--rate 20 --duration 30");
  Click(IDC_START);
  ASSERT_TRUE(m_dlg->PressureSeen());
  m_driver.HoldReads();
  ASSERT_TRUE(PumpUntil([&] { return m_driver.HeldReads() >= 1; }, 3000)) << "no read was held";
  Click(IDC_CONNECT);
  ASSERT_FALSE(m_dlg->IsPortOpen());
  EXPECT_TRUE(PumpUntil([&] { return !m_dlg->IsListening(); }, kNoticedWithinMs));
  PumpFor(300);
  EXPECT_EQ(m_driver.CancelledReads(), 1) << "the held read was not ended by the program's own cancel";
  EXPECT_EQ(m_boxes.FailureCount(), 0u) << m_boxes.Failures().front();
  EXPECT_EQ(Report(), texts::WAITING);
}

// 停止測量 while the driver holds a read (a stalled adapter; the port's read timeout would end
// it within 2 s): the read's completion is waited for outside the port's lock, so the click is
// answered at once with the stop done and no box, and the STOP goes out once the read ends.
TEST_F(DriverTest, StopDuringAHeldReadIsAnsweredAtOnceAndWrittenOnceTheReadEnds) {
  // A click is meant to feel immediate, a tenth of a second; room for a loaded machine.
  constexpr ULONGLONG kClickBoundMs = 100 + 200;
  StartConnected("--rate 20 --duration 30");
  Click(IDC_START);
  ASSERT_TRUE(m_dlg->PressureSeen());
  m_driver.HoldReads();
  ASSERT_TRUE(PumpUntil([&] { return m_driver.HeldReads() >= 1; }, 3000)) << "no read was held";
  const ULONGLONG before = GetTickCount64();
  Click(IDC_STOP);
  EXPECT_LT(GetTickCount64() - before, kClickBoundMs) << "the click waited for the held read";
  EXPECT_EQ(Report(), texts::STOPPED);
  EXPECT_EQ(m_boxes.FailureCount(), 0u) << m_boxes.Failures().front();
  EXPECT_EQ(CountLines(m_sim.Log(), "rx", "STOP"), 0u) << "the read was not held when the stop was clicked";

  m_driver.EndHeldRead();
  EXPECT_TRUE(m_sim.WaitForLog([](const auto& log) { return CountLines(log, "rx", "STOP") == 1; }, 3000))
      << "the STOP never reached the module";
  PumpFor(300);  // a frame written twice would follow at once
  EXPECT_EQ(CountLines(m_sim.Log(), "rx", "STOP"), 1u);
  EXPECT_EQ(m_driver.CancelledReads(), 0);
  EXPECT_EQ(m_boxes.FailureCount(), 0u) << m_boxes.Failures().front();
  EXPECT_TRUE(m_dlg->IsPortOpen());
}

// A PL2303 adapter pulled out while the line is quiet: its pending wait ends with no event,
// which is the only sign of it. The device is asked at once, and the box the operator reads says
// that the device no longer answers its status request (not that a later call on the line
// failed).
TEST_F(DriverTest, WaitEndingWithNoEventIsFollowedByAskingTheDevice) {
  StartConnected("");
  // Pulled while the wait is pending, as on a quiet line: not before the listener has armed it.
  ASSERT_TRUE(PumpUntil([&] { return CSerialPortProbe(m_dlg->Port()).LineWaitPending(); }, 3000));
  PumpFor(200);
  m_driver.Unplug(kPl2303, true);
  EXPECT_TRUE(PumpUntil([&] { return LineReleased(); }, kNoticedWithinMs));
  PumpFor(300);
  ASSERT_EQ(m_boxes.FailureCount(), 1u);
  EXPECT_EQ(m_boxes.Failures()[0].rfind("WARNING:  ClearCommError() Failed with the following error: \n", 0), 0u)
      << m_boxes.Failures()[0];
  EXPECT_FALSE(m_dlg->IsPortOpen());
}

}  // namespace
