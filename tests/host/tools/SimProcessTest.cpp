// Runs the built simulator as a process on its own pty and serial dir, and talks to it over
// the line as the program would. Every wait is bounded.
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
#include <thread>
#include <vector>

#include "PortLink.h"
#include "SimLog.h"
#include "protocol/FrameAssembler.h"

namespace quorvel::sim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto BOUND = std::chrono::seconds(15);
constexpr int COM = 9;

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
  std::istringstream in(rest);
  std::string hex;
  for (std::string token; in >> token && token.size() == 2 && isxdigit(token[0]) && isxdigit(token[1]);) {
    hex += (hex.empty() ? "" : " ") + token;
  }
  return hex;
}

struct LogLineParts {
  std::string kind;
  std::string rest;  // hex bytes and label
};

class SimProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvel-simproc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_serialDir = m_root + "/serial";
    m_log = m_root + "/sim.log";
    m_quit = m_root + "/quit";
  }

  void TearDown() override {
    if (m_line >= 0) close(m_line);
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    ASSERT_EQ(system(("rm -rf '" + m_root + "'").c_str()), 0);
  }

  // Starts the simulator on COM9 of the test's own serial dir.
  void Start(std::vector<std::string> args, bool ownProcessGroup = false) {
    args.insert(args.begin(), {QUORVEL_MODULE_SIM_PATH, "--com", std::to_string(COM), "--log", m_log,
                               "--quit-file", m_quit, "--lifetime", "60"});
    m_pid = Spawn(args, ownProcessGroup);
    ASSERT_GT(m_pid, 0);
  }

  pid_t Spawn(const std::vector<std::string>& args, bool ownProcessGroup) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (ownProcessGroup) setpgid(0, 0);
    setenv("QUORVEL_SERIAL_DIR", m_serialDir.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }

  // Waits for the port, opens it as the program would (raw, non-blocking).
  void OpenLine() {
    ASSERT_TRUE(WaitUntil([&] { return QueryPortLink(m_serialDir, COM).status == LinkStatus::Attached; }));
    m_line = open(PortLinkPath(m_serialDir, COM).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(m_line, 0);
    termios t {};
    ASSERT_EQ(tcgetattr(m_line, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(tcsetattr(m_line, TCSANOW, &t), 0);
  }

  void Send(const Bytes& bytes) {
    ASSERT_EQ(write(m_line, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads until the assembler yields a result or error report; returns the raw bytes.
  Bytes ReadMeasurement(std::vector<Report>& reports) {
    CFrameAssembler assembler;
    Bytes received;
    const auto deadline = Clock::now() + BOUND;
    while (Clock::now() < deadline) {
      pollfd p {m_line, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      uint8_t buffer[512];
      const ssize_t n = read(m_line, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        received.push_back(buffer[i]);
        if (auto r = assembler.PushByte(buffer[i])) {
          reports.push_back(*r);
          if (!std::holds_alternative<PressureReport>(*r)) return received;
        }
      }
    }
    ADD_FAILURE() << "no end of measurement within the bound";
    return received;
  }

  // Ends the simulator through the quit file; returns its exit status (-1: did not end).
  int Quit() {
    std::ofstream(m_quit) << "";
    return WaitForExit();
  }

  int WaitForExit() {
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; });
    if (!ended) return -1;
    m_pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> LogLines() const {
    std::ifstream in(m_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<LogLineParts> LogOf(const std::string& kindPrefix) const {
    std::vector<LogLineParts> parts;
    for (const std::string& line : LogLines()) {
      std::istringstream in(line);
      std::string ms, kind;
      in >> ms >> kind;
      std::string rest;
      std::getline(in, rest);
      if (kind.rfind(kindPrefix, 0) == 0) parts.push_back({kind, rest.empty() ? rest : rest.substr(1)});
    }
    return parts;
  }

  bool LogHas(const std::string& kind, const std::string& rest) const {
    for (const LogLineParts& p : LogOf(kind)) {
      if (p.kind == kind && p.rest == rest) return true;
    }
    return false;
  }

  std::string m_root, m_serialDir, m_log, m_quit;
  pid_t m_pid = 0;
  int m_line = -1;
};

const Bytes START = {0xFF, 0xCD, 0x03, 0xA3, 0xA0};
const Bytes STOP = {0xFF, 0xCD, 0x03, 0xA6, 0xA3};

TEST_F(SimProcessTest, MeasurementOnTheLineMatchesItsLog) {
  Start({"--rate", "100", "--duration", "0.2", "--result", "135/85/66/1"});
  OpenLine();
  Send(START);
  std::vector<Report> reports;
  const Bytes received = ReadMeasurement(reports);
  ASSERT_EQ(reports.size(), 21u);
  for (std::size_t i = 0; i < 20; ++i) ASSERT_TRUE(std::holds_alternative<PressureReport>(reports[i])) << i;
  ASSERT_TRUE(std::holds_alternative<ResultReport>(reports.back()));
  const ResultReport result = std::get<ResultReport>(reports.back());
  EXPECT_EQ(result.systolic, 135);
  EXPECT_EQ(result.diastolic, 85);
  EXPECT_EQ(result.pulse, 66);
  EXPECT_EQ(result.arrhythmia, 1);

  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(QueryPortLink(m_serialDir, COM).status, LinkStatus::Absent) << "the port goes with the simulator: its link leads to the placeholder again";
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("0 ready COM9 /dev/pts/", 0), 0u) << lines[0];
  EXPECT_TRUE(LogHas("rx", "FF CD 03 A3 A0 START"));
  std::string sentHex;
  const std::vector<LogLineParts> tx = LogOf("tx");
  ASSERT_EQ(tx.size(), 21u);
  for (const LogLineParts& p : tx) sentHex += (sentHex.empty() ? "" : " ") + HexPart(p.rest);
  EXPECT_EQ(sentHex, HexText(received));
  EXPECT_EQ(tx.back().rest, "FF CD 08 FB 55 80 87 00 55 42 RESULT 135 85 66 1");
}

TEST_F(SimProcessTest, NoisyStreamCarriesExactlyTheLoggedFrames) {
  Start({"--rate", "250", "--duration", "0.4", "--noise", "--seed", "5", "--error", "2"});
  OpenLine();
  Send(START);
  std::vector<Report> reports;
  const Bytes received = ReadMeasurement(reports);
  ASSERT_EQ(Quit(), 0);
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
  Send({0x12, 0x34});
  Send(START);
  ASSERT_TRUE(WaitUntil([&] { return LogHas("rx", "FF CD 03 A3 A0 START"); }));
  Send(STOP);
  ASSERT_TRUE(WaitUntil([&] { return LogHas("rx", "FF CD 03 A6 A3 STOP"); }));
  EXPECT_EQ(Quit(), 0);
  EXPECT_TRUE(LogHas("rx-bad", "12 34"));
  EXPECT_TRUE(LogOf("tx").empty());
  uint8_t byte = 0;
  EXPECT_LT(read(m_line, &byte, 1), 1) << "nothing came back on the line";
}

TEST_F(SimProcessTest, TerminationSignalEndsCleanlyEvenAsProcessGroupLeader) {
  // A group leader cannot start a session directly; the simulator must still own its pty.
  Start({}, true);
  OpenLine();
  ASSERT_EQ(kill(m_pid, SIGTERM), 0);
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(QueryPortLink(m_serialDir, COM).status, LinkStatus::Absent);
}

TEST_F(SimProcessTest, RefusesAPortAttachedElsewhere) {
  const std::string device = m_root + "/device";
  std::ofstream(device) << "";
  std::string error;
  ASSERT_TRUE(AttachPort(m_serialDir, COM, device, error)) << error;
  Start({});
  EXPECT_EQ(WaitForExit(), 1);
  EXPECT_EQ(QueryPortLink(m_serialDir, COM).target, device);
}

TEST_F(SimProcessTest, BadCommandLinesExitWithStatus2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--com", "0"}, {"--rate"}, {"--result", "1/2"}, {"--frobnicate"}};
  for (const auto& args : cases) {
    std::vector<std::string> full = {QUORVEL_MODULE_SIM_PATH};
    full.insert(full.end(), args.begin(), args.end());
    m_pid = Spawn(full, false);
    EXPECT_EQ(WaitForExit(), 2) << args[0];
  }
  EXPECT_EQ(QueryPortLink(m_serialDir, 3).status, LinkStatus::Missing) << "nothing was touched";
}

}  // namespace
}  // namespace quorvel::sim
