// Runs the built simulator (and the port-link tool's tap in front of it) as processes on their
// own ptys and serial dir, and talks to them over the line as the program would. Every wait is
// bounded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "HexText.h"
#include "PortLink.h"
#include "Recording.h"
#include "ReportFrames.h"
#include "TempFolder.h"
#include "protocol/FrameAssembler.h"

namespace quorvel::sim {
namespace {

using hextext::HexText;

using namespace quorvel::ports;

using Clock = std::chrono::steady_clock;
// Applies to one wait, not to a whole test; a test with several waits may take a multiple of it.
constexpr auto BOUND = std::chrono::seconds(15);
constexpr int COM = 9;
constexpr int TAP_COM = 8;

// Polls every 5 ms. The condition is asked once more after the deadline, so one that came true
// during the last sleep still counts. It is called many times over and must bear that.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + BOUND;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// The leading two-digit hex tokens of "FF CD 05 59 54 00 00 PRESSURE 0".
std::string HexPart(const std::string& rest) {
  std::string hex;
  uint8_t value = 0;
  for (const std::string_view word : hextext::Words(rest)) {
    // Stops at the first word that is no hex byte, since the label's own numbers could pass for
    // one: the 85 and 66 of "RESULT 135 85 66 1" must not be added to the frame.
    if (!hextext::ParseHexByte(word, value)) break;
    hex += (hex.empty() ? "" : " ") + std::string(word);
  }
  return hex;
}

struct LogLineParts {
  std::string kind;
  std::string rest;  // hex bytes and label
};

// Holds at most one simulator, one tap and one open line at a time. A pid above 0 means a child
// that has not been reaped yet; WaitForExitOf sets it back to 0, and TearDown kills what is left.
// The helpers use ASSERT_*, which leaves the helper but not the test that called it, so a failed
// Start or OpenLine is followed by the rest of the test body.
class SimProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_folder.IsMade());
  }

  void TearDown() override {
    if (m_line >= 0) close(m_line);
    for (pid_t pid : {m_pid, m_tapPid}) {
      // Skips children that were already reaped, whose pid may since belong to another process,
      // and the -1 of a failed fork: kill(-1) would signal every process the user may signal, and
      // kill(0) the test's own group.
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      // Reaps the child, so that none is left as a zombie and the folder is removed only after the
      // process has gone.
      waitpid(pid, nullptr, 0);
    }
  }

  // Starts the simulator on COM9 of the test's own serial dir.
  void Start(std::vector<std::string> args, bool ownProcessGroup = false) {
    unlink(m_quit.c_str());  // left by an earlier simulator of the same test
    // The test's own options come last, after the program path and the common ones. The log path
    // is the same for each simulator of a test, so the log is to be read before another one starts
    // if its lines are still needed.
    args.insert(args.begin(), {QUORVEL_MODULE_SIM_PATH, "--com", std::to_string(COM), "--log", m_log,
                               "--quit-file", m_quit, "--lifetime", "60"});
    m_pid = Spawn(args, ownProcessGroup);
    ASSERT_GT(m_pid, 0);
  }

  // Returns the child's pid, or -1 when fork fails; the callers assert on it or wait for it. The
  // child sets the serial dir in its own environment, so the test process keeps the one it was
  // started with.
  pid_t Spawn(const std::vector<std::string>& args, bool ownProcessGroup) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (ownProcessGroup) setpgid(0, 0);
    setenv("QUORVEL_SERIAL_DIR", m_serialDir.c_str(), 1);
    std::vector<char*> argv;
    // The pointers lead into `args`, which stays alive until execv replaces the process. execv
    // takes non-const pointers but does not write through them, hence the cast.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stream flushes copied from
    // the test process, and 127 is none of the statuses the tests expect (0, 1 and 2), so a
    // missing binary shows up as a failure.
    _exit(127);
  }

  // Starts the tap: COM8 for the program, the simulator's COM9 as the device.
  void StartTap() {
    // The link must lead to the simulator's pty before its path is handed to the tap as a device.
    ASSERT_TRUE(WaitUntil([&] { return QueryPortLink(m_serialDir, COM).status == LinkStatus::Attached; }));
    m_tapPid = Spawn({QUORVEL_PORT_LINK_PATH, "tap", "--com", std::to_string(TAP_COM), "--device",
                      PortLinkPath(m_serialDir, COM), "--record", m_recording},
                     false);
    ASSERT_GT(m_tapPid, 0);
  }

  // Waits for the port, opens it as the program would (raw, non-blocking).
  void OpenLine(int com = COM) {
    // Lets a test open a second line, as the replay test does when it goes from the tap's port to
    // the simulator's.
    if (m_line >= 0) close(m_line);
    ASSERT_TRUE(WaitUntil([&] { return QueryPortLink(m_serialDir, com).status == LinkStatus::Attached; }));
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal. O_NONBLOCK lets a test
    // check that nothing has arrived without hanging in read.
    m_line = open(PortLinkPath(m_serialDir, com).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(m_line, 0);
    termios t {};
    ASSERT_EQ(tcgetattr(m_line, &t), 0);
    // In its default mode a terminal line may echo, translate or swallow bytes: 0x03, the last
    // byte of ERROR 3, is the usual interrupt character. Raw mode passes all of them unchanged.
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(m_line, TCSANOW, &t), 0);
  }

  void Send(const Bytes& bytes) {
    // The line is non-blocking, so a write could be cut short; a partly sent command would make
    // the later checks meaningless.
    ASSERT_EQ(write(m_line, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until the assembler yields a result or error report; returns the raw bytes.
  Bytes ReadMeasurement(std::vector<Report>& reports) {
    // Starts fresh on each call, so a frame must not be split over two calls. Reports are appended
    // to the caller's vector, pressures included.
    CFrameAssembler assembler;
    Bytes received;
    const auto deadline = Clock::now() + BOUND;
    while (Clock::now() < deadline) {
      pollfd p {m_line, POLLIN, 0};
      // Wakes at least every 100 ms to look at the deadline. A timeout and an error are treated
      // alike: try again until the bound.
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buffer[512];
      const ssize_t n = read(m_line, buffer, sizeof buffer);
      // A failed read gives n = -1 and the loop body does not run.
      for (ssize_t i = 0; i < n; ++i) {
        received.push_back(buffer[i]);
        if (auto r = assembler.PushByte(buffer[i])) {
          reports.push_back(*r);
          // Bytes behind the closing report in the same buffer are dropped. Comparing the result
          // with the whole log therefore relies on that report being the last thing sent.
          if (!std::holds_alternative<PressureReport>(*r)) return received;
        }
      }
    }
    ADD_FAILURE() << "no end of measurement within the bound";
    return received;
  }

  // Ends the simulator through the quit file; returns its exit status (-1: did not end).
  int Quit() {
    // The file's existence is the signal, its content is empty. The temporary stream closes it at
    // the end of the statement.
    std::ofstream(m_quit) << "";
    return WaitForExit();
  }

  int WaitForExit() { return WaitForExitOf(m_pid); }

  // The exit status of `pid` (then cleared), -1 when it did not end in time.
  static int WaitForExitOf(pid_t& pid) {
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; });
    // `pid` is kept here, so TearDown still kills the process.
    if (!ended) return -1;
    pid = 0;
    // A process ended by a signal also gives -1, but its pid has been cleared, as it is already
    // reaped.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The recording's bytes of one direction, end to end; empty when it does not parse.
  Bytes Recorded(recording::Direction direction) const {
    std::ifstream in(m_recording);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<recording::Chunk> chunks;
    recording::RecordingError error;
    // A parse error fails the test even when this is polled inside WaitUntil, so each state of the
    // file seen while the tap is writing has to parse.
    if (!recording::ParseRecording(text.str(), chunks, error)) {
      ADD_FAILURE() << recording::RecordingErrorMessage(error);
      return {};
    }
    Bytes bytes;
    for (const recording::Chunk& c : chunks) {
      if (c.direction == direction) bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    }
    return bytes;
  }

  // Reads the file anew on each call, so polling it through LogHas sees lines added by a running
  // simulator.
  std::vector<std::string> LogLines() const {
    std::ifstream in(m_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Splits "1234 rx-bad 12 FF" into the kind "rx-bad" and the rest "12 FF"; the time is dropped.
  // The match is by prefix: "rx" also finds "rx-bad", and "" finds every line.
  std::vector<LogLineParts> LogOf(const std::string& kindPrefix) const {
    std::vector<LogLineParts> parts;
    for (const std::string& line : LogLines()) {
      std::istringstream in(line);
      std::string ms, kind;
      in >> ms >> kind;
      std::string rest;
      std::getline(in, rest);
      // getline leaves the space that separated kind and rest, which substr(1) removes; a line
      // without a rest is kept as empty.
      if (kind.rfind(kindPrefix, 0) == 0) parts.push_back({kind, rest.empty() ? rest : rest.substr(1)});
    }
    return parts;
  }

  bool LogHas(const std::string& kind, const std::string& rest) const {
    for (const LogLineParts& p : LogOf(kind)) {
      // Compares the whole kind, because LogOf("rx") returns rx-bad lines as well.
      if (p.kind == kind && p.rest == rest) return true;
    }
    return false;
  }

  // Must stay the first member: the paths below are initialised from it in declaration order, and
  // it is destroyed after them.
  const hostsupport::CTempFolder m_folder{"simproc"};
  const std::string m_root = m_folder.Path();
  const std::string m_serialDir = m_folder.PathOf("serial");
  const std::string m_log = m_folder.PathOf("sim.log");
  const std::string m_quit = m_folder.PathOf("quit");
  const std::string m_recording = m_folder.PathOf("line.rec");
  pid_t m_pid = 0;
  pid_t m_tapPid = 0;
  int m_line = -1;
};

// The fourth byte is the sum of the length and the command: 03 + A0 = A3, and for STOP 03 + A3 =
// A6.
const Bytes START = {0xFF, 0xCD, 0x03, 0xA3, 0xA0};
const Bytes STOP = {0xFF, 0xCD, 0x03, 0xA6, 0xA3};

TEST_F(SimProcessTest, MeasurementOnTheLineMatchesItsLog) {
  Start({"--rate", "100", "--duration", "0.2", "--result", "135/85/66/1"});
  OpenLine();
  Send(START);
  std::vector<Report> reports;
  const Bytes received = ReadMeasurement(reports);
  // 100 reports a second for 0.2 s make 20 pressures, and the result is the twenty-first.
  ASSERT_EQ(reports.size(), 21u);
  for (std::size_t i = 0; i < 20; ++i) ASSERT_TRUE(std::holds_alternative<PressureReport>(reports[i])) << i;
  ASSERT_TRUE(std::holds_alternative<ResultReport>(reports.back()));
  const ResultReport result = std::get<ResultReport>(reports.back());
  EXPECT_EQ(result.systolic, 135);
  EXPECT_EQ(result.diastolic, 85);
  EXPECT_EQ(result.pulse, 66);
  EXPECT_EQ(result.arrhythmia, 1);

  // Quitting before the log is read makes sure that it is complete.
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(QueryPortLink(m_serialDir, COM).status, LinkStatus::Absent) << "the port goes with the simulator: its link leads to the placeholder again";
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  // Compares only the beginning, as the number of the pty differs from run to run.
  EXPECT_EQ(lines[0].rfind("0 ready COM9 /dev/pts/", 0), 0u) << lines[0];
  EXPECT_TRUE(LogHas("rx", "FF CD 03 A3 A0 START"));
  std::string sentHex;
  const std::vector<LogLineParts> tx = LogOf("tx");
  ASSERT_EQ(tx.size(), 21u);
  for (const LogLineParts& p : tx) sentHex += (sentHex.empty() ? "" : " ") + HexPart(p.rest);
  // The frames from the log, joined in order, must equal the raw bytes read, so a lost, doubled or
  // reordered byte shows as well as a wrong one.
  EXPECT_EQ(sentHex, HexText(received));
  // 135 is 0x0087, and the arrhythmia flag makes its high byte 80.
  EXPECT_EQ(tx.back().rest, "FF CD 08 FB 55 80 87 00 55 42 RESULT 135 85 66 1");
}

TEST_F(SimProcessTest, NoisyStreamCarriesExactlyTheLoggedFrames) {
  Start({"--rate", "250", "--duration", "0.4", "--noise", "--seed", "5", "--error", "2"});
  OpenLine();
  Send(START);
  std::vector<Report> reports;
  const Bytes received = ReadMeasurement(reports);
  ASSERT_EQ(Quit(), 0);
  // 250 a second for 0.4 s make 100 pressures, plus the error that ends the measurement. The noise
  // between them must neither hide a frame nor produce one.
  ASSERT_EQ(reports.size(), 101u);
  ASSERT_TRUE(std::holds_alternative<ErrorReport>(reports.back()));
  EXPECT_EQ(std::get<ErrorReport>(reports.back()).code, 2);
  // Everything on the line, in order, is what the log says was sent as noise or frames.
  std::string sentHex;
  std::size_t noiseLines = 0;
  for (const LogLineParts& p : LogOf("")) {
    if (p.kind != "tx" && p.kind != "noise") continue;
    noiseLines += p.kind == "noise";
    sentHex += (sentHex.empty() ? "" : " ") + HexPart(p.rest);
  }
  EXPECT_GT(noiseLines, 10u);
  EXPECT_EQ(sentHex, HexText(received));
}

TEST_F(SimProcessTest, SilentModuleLogsCommandsAndCorruptBytesButNeverAnswers) {
  Start({"--silent"});
  OpenLine();
  // Two stray bytes ahead of START: they must be logged as one rx-bad line and must not spoil the
  // command behind them.
  Send({0x12, 0x34});
  Send(START);
  ASSERT_TRUE(WaitUntil([&] { return LogHas("rx", "FF CD 03 A3 A0 START"); }));
  Send(STOP);
  ASSERT_TRUE(WaitUntil([&] { return LogHas("rx", "FF CD 03 A6 A3 STOP"); }));
  EXPECT_EQ(Quit(), 0);
  EXPECT_TRUE(LogHas("rx-bad", "12 34"));
  EXPECT_TRUE(LogOf("tx").empty());
  uint8_t byte = 0;
  // The simulator has ended by now, so read may give 0 or -1; either means that no byte was
  // waiting.
  EXPECT_LT(read(m_line, &byte, 1), 1) << "nothing came back on the line";
}

TEST_F(SimProcessTest, TerminationSignalEndsCleanlyEvenAsProcessGroupLeader) {
  // A group leader cannot start a session directly; the simulator must still own its pty.
  Start({}, true);
  OpenLine();
  // OpenLine has waited for the port to be attached, so the signal finds a simulator that is up,
  // with a link to take back.
  ASSERT_EQ(kill(m_pid, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(QueryPortLink(m_serialDir, COM).status, LinkStatus::Absent);
}

TEST_F(SimProcessTest, RefusesAPortAttachedElsewhere) {
  // A plain file is enough to occupy the port. The simulator must give up with status 1 and leave
  // the link pointing at that file.
  const std::string device = m_root + "/device";
  std::ofstream(device) << "";
  std::string error;
  ASSERT_TRUE(AttachPort(m_serialDir, COM, device, error)) << error;
  Start({});
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_EQ(QueryPortLink(m_serialDir, COM).target, device);
}

TEST_F(SimProcessTest, TapRelaysBothWaysAndRecordsEveryChunkAsItGoes) {
  Start({"--rate", "100", "--duration", "0.2", "--result", "135/85/66/1"});
  StartTap();
  OpenLine(TAP_COM);
  Send(START);
  std::vector<Report> reports;
  const Bytes received = ReadMeasurement(reports);
  ASSERT_EQ(reports.size(), 21u);
  ASSERT_TRUE(std::holds_alternative<ResultReport>(reports.back()));
  // Recorded while the tap still runs: nothing waits for a clean end to reach the file.
  EXPECT_TRUE(WaitUntil([&] { return Recorded(recording::Direction::ToProgram) == received; }));
  EXPECT_EQ(Recorded(recording::Direction::ToModule), START);
  EXPECT_TRUE(LogHas("rx", "FF CD 03 A3 A0 START")) << "the command reached the module";

  ASSERT_EQ(kill(m_tapPid, SIGTERM), 0);
  // Status 0 is for a tap that was told to end; one whose device disappears ends with 1, as a
  // later test checks.
  EXPECT_EQ(WaitForExitOf(m_tapPid), 0);
  EXPECT_EQ(QueryPortLink(m_serialDir, TAP_COM).status, LinkStatus::Absent);
  EXPECT_EQ(QueryPortLink(m_serialDir, COM).status, LinkStatus::Attached) << "the device is left as it was";
  std::ifstream in(m_recording);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.rfind("# quorvel-port-link tap: COM8 <-> " + PortLinkPath(m_serialDir, COM), 0), 0u) << first;
}

TEST_F(SimProcessTest, ReplayOfATappedSessionSendsTheRecordedBytesForTheSameCommands) {
  Start({"--rate", "100", "--duration", "0.2", "--error", "3"});
  StartTap();
  OpenLine(TAP_COM);
  Send(STOP);  // unanswered by the module
  ASSERT_TRUE(WaitUntil([&] { return LogHas("rx", "FF CD 03 A6 A3 STOP"); }));
  Send(START);
  std::vector<Report> recordedReports;
  const Bytes recordedBytes = ReadMeasurement(recordedReports);
  ASSERT_TRUE(WaitUntil([&] { return Recorded(recording::Direction::ToProgram) == recordedBytes; }));
  ASSERT_EQ(kill(m_tapPid, SIGTERM), 0);
  ASSERT_EQ(WaitForExitOf(m_tapPid), 0);
  // The tap ends first and the simulator after it, so the recording is closed before the replay
  // reads it, and the COM9 port is free again.
  ASSERT_EQ(Quit(), 0);

  Start({"--replay", m_recording, "--speed", "4"});
  OpenLine();
  // START comes before STOP here, the reverse of the recorded order: the replay has to answer the
  // command it gets and not its place in the recording.
  Send(START);
  std::vector<Report> replayedReports;
  EXPECT_EQ(ReadMeasurement(replayedReports), recordedBytes);
  EXPECT_EQ(replayedReports.size(), recordedReports.size());
  Send(STOP);
  ASSERT_TRUE(WaitUntil([&] { return LogHas("rx", "FF CD 03 A6 A3 STOP"); }));
  EXPECT_EQ(Quit(), 0);
  std::string replayedHex;
  // HexPart is not used, as a replay line's rest must be hex bytes without a label.
  for (const LogLineParts& p : LogOf("replay")) replayedHex += (replayedHex.empty() ? "" : " ") + p.rest;
  EXPECT_EQ(replayedHex, HexText(recordedBytes));
  EXPECT_TRUE(LogOf("tx").empty());
  uint8_t byte = 0;
  EXPECT_LT(read(m_line, &byte, 1), 1) << "the recorded STOP was not answered, nor is the replayed one";
}

TEST_F(SimProcessTest, TapEndsWhenTheDeviceGoesAndLeavesNoPortBehind) {
  Start({});
  StartTap();
  OpenLine(TAP_COM);
  ASSERT_EQ(Quit(), 0);  // the device's pty closes
  EXPECT_EQ(WaitForExitOf(m_tapPid), 1);
  EXPECT_EQ(QueryPortLink(m_serialDir, TAP_COM).status, LinkStatus::Absent);
  std::ifstream in(m_recording);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("# the device has gone\n"), std::string::npos) << text.str();
}

TEST_F(SimProcessTest, TapRefusesWhatItCannotDo) {
  const std::string missingDevice = m_root + "/no-such-device";
  // Status 1 stands for a device or recording that cannot be used, 2 for options that do not fit
  // together. Each case needs at least five arguments, because args[4] names it in the failure
  // messages.
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"tap", "--com", "8", "--device", missingDevice, "--record", m_recording}, 1},
      {{"tap", "--com", "8", "--device", "/dev/null", "--record", m_root + "/no-dir/x.rec"}, 1},
      {{"tap", "--com", "8", "--device", "/dev/null"}, 2},
      {{"tap", "--com", "8", "--record", m_recording}, 2},
      {{"attach", "--com", "8", "--device", "/dev/null", "--record", m_recording}, 2},
  };
  for (const auto& [args, status] : cases) {
    std::vector<std::string> full = {QUORVEL_PORT_LINK_PATH};
    full.insert(full.end(), args.begin(), args.end());
    // Uses the simulator's slot, which WaitForExit empties again before the next case.
    m_pid = Spawn(full, false);
    EXPECT_EQ(WaitForExit(), status) << args[4];
    EXPECT_NE(QueryPortLink(m_serialDir, TAP_COM).status, LinkStatus::Attached) << args[4];
  }
}

TEST_F(SimProcessTest, BadCommandLinesExitWithStatus2) {
  const std::string badRecording = m_root + "/bad.rec";
  std::ofstream(badRecording) << "0.000 > FF CD 03 A3 A0\n0.1 < 00\n";
  const std::vector<std::vector<std::string>> cases = {
      {"--com", "0"}, {"--rate"}, {"--result", "1/2"}, {"--frobnicate"}, {"--speed", "2"},
      {"--replay", m_root + "/missing.rec"}, {"--replay", badRecording}, {"--replay", badRecording, "--flood"},
      {"--replay", badRecording, "--speed", "0"}};
  for (const auto& args : cases) {
    std::vector<std::string> full = {QUORVEL_MODULE_SIM_PATH};
    full.insert(full.end(), args.begin(), args.end());
    m_pid = Spawn(full, false);
    EXPECT_EQ(WaitForExit(), 2) << args[0];
  }
  // Missing differs from the Absent that a simulator leaves behind when it ends: no link for the
  // port was ever made.
  EXPECT_EQ(QueryPortLink(m_serialDir, 3).status, LinkStatus::Missing) << "nothing was touched";
}

}  // namespace
}  // namespace quorvel::sim
