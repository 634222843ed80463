// A session with a module recorded through the tap, then replayed to the program by the
// simulated module, end to end: the real dialog in-process, clicks as the buttons'
// notifications. The replayed module must give the operator the same report-pane texts in the
// same order, and the decoder must read the recording as the commands sent and reports got.
// Every wait is bounded.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "DialogTest.h"
#include "ModuleSim.h"
#include "SimLog.h"
#include "WinSupport.h"
#include "app/QuorvelDlg.h"
#include "framework/WinApp.h"
#include "res/ReportTexts.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/SerialPort.h"

namespace texts = quorvel::texts;

namespace {

using quorvel::winsupport::CModuleSim;
using quorvel::winsupport::ComPortAttached;
using quorvel::winsupport::CountLines;
using quorvel::winsupport::EnvVar;
using quorvel::winsupport::JoinBytes;
using quorvel::winsupport::MakeTempDir;
using quorvel::winsupport::PumpUntil;
using quorvel::winsupport::ReadWholeFile;
using quorvel::winsupport::RunUnixShell;

// The module's own port, and the tap's above it: the dialog selects the highest port it lists.
constexpr unsigned kModuleCom = 3;
constexpr unsigned kTapCom = 4;
constexpr DWORD kMeasurementMs = 20000;
constexpr DWORD kProcessMs = 10000;

class RecordReplayTest : public quorvel::winsupport::CRecordedDialogFixture {
 protected:
  void SetUp() override {
    m_dir = MakeTempDir("record-replay");
    ASSERT_FALSE(m_dir.empty());
    m_recording = m_dir + "/session.rec";
    m_tapPid = m_dir + "/tap.pid";
  }
  void TearDown() override {
    m_dlg.reset();
    StopTap();
    m_module.Stop();
    ExpectNoFailureBox();
    ExpectNoMessageBox();
  }

  // The tap runs as a Unix process started by a shell, which records its pid for the stop.
  bool StartTap() {
    const std::string tap = EnvVar("QUORVEL_HOST_BIN") + "/quorvel-port-link";
    const bool started = RunUnixShell("'" + tap + "' tap --com " + std::to_string(kTapCom) + " --device '" +
                                      quorvel::winsupport::ComLinkPath(kModuleCom) + "' --record '" + m_recording +
                                      "' > '" + m_dir + "/tap.out' 2>&1 & echo $! > '" + m_tapPid + "'");
    return started && PumpUntil([] { return ComPortAttached(kTapCom); }, kProcessMs);
  }
  void StopTap() {
    if (!ComPortAttached(kTapCom)) return;
    EXPECT_TRUE(RunUnixShell("kill -TERM $(cat '" + m_tapPid + "')"));
    EXPECT_TRUE(PumpUntil([] { return !ComPortAttached(kTapCom); }, kProcessMs)) << "the tap detaches as it ends";
  }

  // One operator session: connect, a STOP nobody answers, a measurement, SLEEP, WAKE. Returns
  // the report pane's texts: after each click, and each text shown during the measurement.
  std::vector<std::string> OperatorSession() {
    std::vector<std::string> texts;
    m_dlg.emplace();
    EXPECT_TRUE(m_dlg->Create());
    for (int id : {IDC_CONNECT, IDC_STOP, IDC_START}) {
      Click(id);
      texts.push_back(Report());
    }
    const std::string verdict = quorvel::VerdictText(150, 95, 1);
    EXPECT_TRUE(PumpUntil(
        [&] {
          if (Report() != texts.back()) texts.push_back(Report());
          return Report() == verdict;
        },
        kMeasurementMs))
        << Report();
    for (int id : {IDC_SLEEP, IDC_WAKE}) {
      Click(id);
      texts.push_back(Report());
    }
    m_dlg.reset();
    return texts;
  }

  std::string Decoded() {
    const std::string out = m_dir + "/decoded.txt";
    const std::string decode = EnvVar("QUORVEL_HOST_BIN") + "/quorvel-decode";
    std::string text;
    // The decoder is built with AddressSanitizer, which must come first: no pty preload here.
    EXPECT_TRUE(RunUnixShell("LD_PRELOAD= '" + decode + "' '" + m_recording + "' > '" + out + "'"));
    EXPECT_TRUE(ReadWholeFile(out, text));
    return text;
  }

  CModuleSim m_module;
  std::string m_dir, m_recording, m_tapPid;
};

// The words after "<time> <direction>" of each decoded line, e.g. "> START", "< pressure 12".
std::vector<std::string> DecodedEvents(const std::string& decoded) {
  std::vector<std::string> events;
  std::istringstream in(decoded);
  for (std::string line; std::getline(in, line);) {
    const std::size_t space = line.find(' ');
    if (space != std::string::npos) events.push_back(line.substr(space + 1));
  }
  return events;
}

TEST_F(RecordReplayTest, ReplayedSessionShowsTheRecordedTextsAndTheDecoderReadsTheRecording) {
  ASSERT_TRUE(m_module.Start(kModuleCom, "--rate 20 --duration 1 --result 150/95/88/1")) << m_module.Failure();
  ASSERT_TRUE(StartTap());
  const std::vector<std::string> recorded = OperatorSession();
  StopTap();
  ASSERT_TRUE(m_module.Stop());
  const std::vector<uint8_t> sent = JoinBytes(m_module.Log(), "tx");
  ASSERT_GE(recorded.size(), 6u);
  EXPECT_EQ(recorded[0], texts::CONNECTED);
  EXPECT_EQ(recorded[1], texts::STOPPED);
  EXPECT_EQ(recorded.back(), texts::AWAKE);

  ASSERT_TRUE(m_module.Start(kModuleCom, "--replay " + m_recording)) << m_module.Failure();
  const std::vector<std::string> replayed = OperatorSession();
  EXPECT_EQ(replayed, recorded);
  ASSERT_TRUE(m_module.Stop());
  EXPECT_EQ(CountLines(m_module.Log(), "rx", "START"), 1u);
  EXPECT_EQ(CountLines(m_module.Log(), "tx"), 0u) << "only recorded bytes were sent";
  EXPECT_EQ(JoinBytes(m_module.Log(), "replay"), sent) << "the whole answer to START, nothing for the others";

  const std::vector<std::string> events = DecodedEvents(Decoded());
  std::vector<std::string> commands;
  std::size_t pressures = 0;
  for (const std::string& e : events) {
    if (e[0] == '>') commands.push_back(e);
    pressures += e.rfind("< pressure ", 0) == 0;
  }
  EXPECT_EQ(commands, (std::vector<std::string> {"> STOP", "> START", "> SLEEP", "> WAKE"}));
  EXPECT_EQ(pressures, 20u);
  // The verdict follows in the decoder's own encoding (UTF-8), not this program's code page.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("< result 150 95 1 88 ", 0) == 0; }),
            1);
}

}  // namespace
