/*
 * Runs a simulated module on a pseudo-terminal linked as a COM port, until a stop request, the
 * quit file, the lifetime or a write error ends it. RunSimulator installs the stop handlers, then
 * CSimulator::Run sets up the log, the terminal and the link before looping. Each pass queues a
 * due frame, writes what the line takes, then waits in poll and reads commands. Valid commands go
 * to the module, whose answers come back through QueueDueFrame on a later pass.
 */
#include "SimLoop.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>

#include "CommandParser.h"
#include "NoiseGenerator.h"
#include "PortLink.h"
#include "Process.h"
#include "Pty.h"
#include "SimLog.h"
#include "protocol/Frame.h"

namespace quorvel::sim {

namespace {

using ports::AttachPort;
using ports::CPty;
using ports::DetachPort;
using ports::StartOwnSession;
using ports::InstallStopHandlers;
using ports::MonotonicMs;
using ports::StopRequested;


constexpr int QUIT_FILE_POLL_MS = 20;
constexpr int LONGEST_WAIT_MS = 100;  // bounds the wait even when a signal slips past the check
constexpr std::size_t READ_CHUNK = 256;

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Bytes on their way to the line, logged once their last byte is written.
struct OutItem {
  Bytes bytes;
  const char* kind;
  std::string label;
  std::size_t written = 0;
};

class CSimulator {
 public:
  CSimulator(const SimOptions& options, std::unique_ptr<CModuleBehaviour> module, int64_t startMs)
      : m_options(options), m_module(std::move(module)), m_noise(options.seed), m_startMs(startMs) {}

  int Run(const std::string& serialDir);

 private:
  int64_t Now() const { return MonotonicMs() - m_clockOrigin; }
  bool TimeToEnd() const;
  void QueueDueFrame();
  bool WriteQueued();
  void ReadCommands();
  int WaitMs() const;

  SimOptions m_options;
  std::unique_ptr<CModuleBehaviour> m_module;
  CNoiseGenerator m_noise;
  CCommandParser m_parser;
  CPty m_pty;
  CSimLog m_log;
  std::deque<OutItem> m_queue;
  int64_t m_startMs;          // monotonic, for the lifetime
  int64_t m_clockOrigin = 0;  // monotonic ms that the log shows as 0
};

bool CSimulator::TimeToEnd() const {
  if (StopRequested()) return true;
  if (!m_options.quitFile.empty() && FileExists(m_options.quitFile)) return true;
  return m_options.lifetimeS > 0.0 &&
         static_cast<double>(MonotonicMs() - m_startMs) >= m_options.lifetimeS * 1000.0;
}

void CSimulator::QueueDueFrame() {
  // One frame at a time, only once the line has taken the previous one: a slow reader slows
  // the stream down instead of piling frames up here.
  if (!m_queue.empty()) return;
  std::optional<OutFrame> frame = m_module->NextFrame(Now());
  if (!frame) return;
  if (m_options.noise) {
    // Queued ahead of the frame as its own item, so it gets its own log line.
    Bytes burst = m_noise.NextBurst();
    if (!burst.empty()) m_queue.push_back({std::move(burst), "noise", std::string()});
  }
  m_queue.push_back({std::move(frame->bytes), frame->kind, std::move(frame->label)});
}

bool CSimulator::WriteQueued() {
  while (!m_queue.empty()) {
    OutItem& item = m_queue.front();
    const ssize_t n = write(m_pty.MasterFd(), item.bytes.data() + item.written, item.bytes.size() - item.written);
    // A full line or an interrupted call is no failure: the item stays at the front and is tried
    // again on the next pass.
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    item.written += static_cast<std::size_t>(n);
    // A partial write keeps its place in written; after 5 of 8 bytes the next call sends the last
    // 3.
    if (item.written < item.bytes.size()) return true;
    m_log.Bytes(Now(), item.kind, item.bytes, item.label);
    m_queue.pop_front();
  }
  return true;
}

void CSimulator::ReadCommands() {
  uint8_t buffer[READ_CHUNK];
  const ssize_t n = read(m_pty.MasterFd(), buffer, sizeof buffer);
  if (n <= 0) return;
  for (const ReceivedChunk& chunk : m_parser.Push(buffer, static_cast<std::size_t>(n))) {
    if (!chunk.valid) {
      m_log.Bytes(Now(), "rx-bad", chunk.bytes);
      continue;
    }
    const uint8_t kind = chunk.bytes[FRAME_KIND_OFFSET];
    m_log.Bytes(Now(), "rx", chunk.bytes, CommandLabel(kind));
    // The queue is not cleared here, so a frame already in it still goes out, even after a STOP.
    m_module->OnCommand(kind, Now());
  }
}

int CSimulator::WaitMs() const {
  int64_t wait = LONGEST_WAIT_MS;
  if (!m_options.quitFile.empty()) wait = QUIT_FILE_POLL_MS;
  // While bytes are queued no new frame is taken, so an overdue one must not cut the wait to 0 and
  // make the loop spin.
  if (m_queue.empty()) {
    if (const std::optional<int64_t> due = m_module->NextDueMs()) wait = std::min(wait, *due - Now());
  }
  if (m_options.lifetimeS > 0.0) {
    const auto end = m_startMs + static_cast<int64_t>(m_options.lifetimeS * 1000.0);
    wait = std::min(wait, end - MonotonicMs());
  }
  // A time already past gives a negative value, which poll would take as waiting forever.
  return static_cast<int>(std::max<int64_t>(wait, 0));
}

int CSimulator::Run(const std::string& serialDir) {
  std::string error;
  if (!m_log.Open(m_options.logPath)) {
    std::fprintf(stderr, "quorvel-module-sim: cannot open log %s\n", m_options.logPath.c_str());
    return 1;
  }
  // Stops at the first step that fails and reports its error. The link comes last because it needs
  // the open terminal's target.
  if (!StartOwnSession(error) || !m_pty.Open(error) ||
      !AttachPort(serialDir, m_options.com, m_pty.LinkTarget(), error)) {
    std::fprintf(stderr, "quorvel-module-sim: %s\n", error.c_str());
    return 1;
  }
  // Set before the first Now() and then left alone, since the module's due times use the same
  // clock and would shift with it.
  m_clockOrigin = m_options.absoluteClock ? 0 : MonotonicMs();
  m_log.Ready(Now(), m_options.com, m_pty.SlavePath());
  bool lineUsable = true;
  while (lineUsable && !TimeToEnd()) {
    QueueDueFrame();
    lineUsable = WriteQueued();
    // POLLOUT is asked for only with bytes waiting; a writable idle line would otherwise end each
    // wait at once.
    pollfd line {m_pty.MasterFd(), static_cast<short>(POLLIN | (m_queue.empty() ? 0 : POLLOUT)), 0};
    if (poll(&line, 1, WaitMs()) > 0 && (line.revents & POLLIN)) ReadCommands();
  }
  // Reached after a write failure too, so removing the link is tried either way; a failure here is
  // reported but leaves the exit code alone.
  if (!DetachPort(serialDir, m_options.com, m_pty.LinkTarget(), error)) {
    std::fprintf(stderr, "quorvel-module-sim: %s\n", error.c_str());
  }
  if (!lineUsable) {
    std::fprintf(stderr, "quorvel-module-sim: writing to the line failed\n");
    return 1;
  }
  return 0;
}

}  // namespace

int RunSimulator(const SimOptions& options, const std::string& serialDir, std::unique_ptr<CModuleBehaviour> module) {
  InstallStopHandlers();
  CSimulator simulator(options, std::move(module), MonotonicMs());
  return simulator.Run(serialDir);
}

}  // namespace quorvel::sim
