#include "Tap.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "PortLink.h"
#include "Process.h"
#include "Pty.h"
#include "Recording.h"
#include "SystemCalls.h"

namespace quorvel::portlink {

namespace {

using recording::Chunk;
using recording::Direction;
using ports::AttachPort;
using ports::CPty;
using ports::CUniqueFd;
using ports::DetachPort;
using ports::MakeLineRaw;
using ports::StartOwnSession;
using ports::InstallStopHandlers;
using ports::MonotonicMs;
using ports::StopRequested;
using ports::SystemError;

constexpr int STOP_CHECK_MS = 100;       // bounds each wait, so a stop request is seen soon
constexpr int WRITE_BOUND_MS = 1000;     // a side that takes nothing for this long loses the chunk
constexpr std::size_t READ_CHUNK = 4096;

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// Opens the device's line non-blocking and makes it raw.
bool OpenDeviceLine(const std::string& path, CUniqueFd& line, std::string& error) {
  line.Reset(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  if (!line.IsOpen()) {
    error = SystemError("cannot open " + path);
    return false;
  }
  return MakeLineRaw(line.Get(), error);
}

// Writes all of data to the non-blocking fd, waiting (bounded) while it is full. The number of
// bytes that could not be written.
std::size_t WriteAll(int fd, const uint8_t* data, std::size_t size) {
  std::size_t written = 0;
  const int64_t deadline = MonotonicMs() + WRITE_BOUND_MS;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) break;
    pollfd room {fd, POLLOUT, 0};
    poll(&room, 1, static_cast<int>(left));
  }
  return size - written;
}

class CTap {
 public:
  explicit CTap(const TapRequest& request) : m_request(request) {}
  int Run();

 private:
  bool SetUp(std::string& error);
  // Reads what `from` has and passes it to `to`; false when `from` has gone.
  bool Relay(int from, int to, Direction direction);
  bool Record(const Chunk& chunk, std::size_t lost);

  TapRequest m_request;
  CPty m_pty;
  CUniqueFd m_device;
  recording::CRecordingWriter m_recording;
  int64_t m_originMs = 0;
  bool m_recordingFailed = false;
};

bool CTap::SetUp(std::string& error) {
  // The device first: a tap that cannot reach it leaves an earlier recording of that name alone.
  if (!OpenDeviceLine(m_request.device, m_device, error) || !StartOwnSession(error) || !m_pty.Open(error)) return false;
  if (!m_recording.Open(m_request.recordPath)) {
    error = SystemError("cannot create the recording " + m_request.recordPath);
    return false;
  }
  m_originMs = MonotonicMs();
  m_recording.Comment("quorvel-port-link tap: COM" + std::to_string(m_request.com) + " <-> " + m_request.device +
                      ", 115200 8N1, started " + UtcNow());
  m_recording.Comment("seconds since then, '>' program to module, '<' module to program, bytes in hex");
  return AttachPort(m_request.serialDir, m_request.com, m_pty.LinkTarget(), error);
}

bool CTap::Record(const Chunk& chunk, std::size_t lost) {
  bool written = m_recording.Write(chunk);
  if (lost > 0) {
    written = m_recording.Comment("the last " + std::to_string(lost) + " bytes could not be passed on: " +
                                  (chunk.direction == Direction::ToModule ? "the device" : "the program") +
                                  " took nothing for " + std::to_string(WRITE_BOUND_MS) + " ms") &&
              written;
  }
  return written;
}

bool CTap::Relay(int from, int to, Direction direction) {
  uint8_t buffer[READ_CHUNK];
  const ssize_t n = read(from, buffer, sizeof buffer);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  const int64_t ms = MonotonicMs() - m_originMs;
  const std::size_t lost = WriteAll(to, buffer, static_cast<std::size_t>(n));
  Chunk chunk {ms, direction, std::vector<uint8_t>(buffer, buffer + n)};
  if (!Record(chunk, lost)) m_recordingFailed = true;
  return true;
}

int CTap::Run() {
  std::string error;
  if (!SetUp(error)) {
    std::fprintf(stderr, "quorvel-port-link: %s\n", error.c_str());
    return 1;
  }
  std::printf("quorvel-port-link: tapping COM%d <-> %s into %s\n", m_request.com, m_request.device.c_str(),
              m_request.recordPath.c_str());
  std::fflush(stdout);
  bool deviceThere = true;
  while (!StopRequested() && deviceThere && !m_recordingFailed) {
    pollfd lines[2] = {{m_pty.MasterFd(), POLLIN, 0}, {m_device.Get(), POLLIN, 0}};
    if (poll(lines, 2, STOP_CHECK_MS) <= 0) continue;
    // The pty never hangs up (the tap holds its slave side too); the device may go away.
    if (lines[0].revents & POLLIN) Relay(m_pty.MasterFd(), m_device.Get(), Direction::ToModule);
    if (lines[1].revents & POLLIN) deviceThere = Relay(m_device.Get(), m_pty.MasterFd(), Direction::ToProgram);
    // What the device sent before it hung up is still read (and recorded) first.
    const bool hungUp = lines[1].revents & (POLLHUP | POLLERR | POLLNVAL);
    if (hungUp && !(lines[1].revents & POLLIN)) deviceThere = false;
  }
  if (!deviceThere) m_recording.Comment("the device has gone");
  if (!DetachPort(m_request.serialDir, m_request.com, m_pty.LinkTarget(), error)) {
    std::fprintf(stderr, "quorvel-port-link: %s\n", error.c_str());
  }
  if (!deviceThere) std::fprintf(stderr, "quorvel-port-link: %s has gone\n", m_request.device.c_str());
  if (m_recordingFailed) std::fprintf(stderr, "quorvel-port-link: writing %s failed\n", m_request.recordPath.c_str());
  return deviceThere && !m_recordingFailed ? 0 : 1;
}

}  // namespace

int RunTap(const TapRequest& request) {
  InstallStopHandlers();
  CTap tap(request);
  return tap.Run();
}

}  // namespace quorvel::portlink
