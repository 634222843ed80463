// Benchmark of the port listener against the simulated module (not a test; prints figures).
//   serial_bench.exe [--com N] [--mono-minus-raw-ms X]
// X: CLOCK_MONOTONIC minus CLOCK_MONOTONIC_RAW in ms, measured by scripts/bench.sh serial.
// Under Wine, QueryPerformanceCounter reads CLOCK_MONOTONIC_RAW; the module logs
// CLOCK_MONOTONIC with --absolute-clock, so X puts both on one time line.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MessageRecorder.h"
#include "ModuleSim.h"
#include "WinSupport.h"
#include "protocol/FrameAssembler.h"
#include "SerialTestSupport.h"
#include "app/PortFailureBox.h"
#include "serial/SerialPort.h"

using namespace quorvel::winsupport;

namespace {

constexpr double MODULE_STREAM_BPS = 20.0 * 7.0;  // 20 pressure frames of 7 bytes a second
constexpr double LINE_LIMIT_BPS = 11520.0;        // 115200 baud, 10 bits a byte
constexpr DWORD IDLE_MS = 5000;
constexpr DWORD STREAM_MS = 5000;

using Options = BenchOptions;

// Everything a run receives: bytes with their handling times, frames assembled.
struct Reception {
  std::vector<uint8_t> bytes;
  std::vector<double> handledMs;
  std::size_t frames = 0;
  std::size_t flags = 0;  // WM_PORT_RXFLAG: one per line event
  quorvel::CFrameAssembler assembler;
};

void Observe(CMessageRecorder& window, Reception& rx) {
  window.SetKeep(false);
  window.SetObserver([&rx](const RecordedMessage& m) {
    if (m.message == WM_PORT_RXFLAG) ++rx.flags;
    if (m.message != WM_PORT_RXBYTE) return;
    rx.handledMs.push_back(QpcNowMs());
    rx.bytes.push_back(static_cast<uint8_t>(m.wParam));
    if (rx.assembler.PushByte(static_cast<uint8_t>(m.wParam))) ++rx.frames;
  });
}

bool StartMeasurement(CSerialPort& port) {
  return port.QueueSend(quorvel::CMD_START.data(), static_cast<UINT>(quorvel::CMD_START.size()));
}

// Waits until every frame the module sent has been received (bounded).
std::vector<SimLogLine> Settle(CModuleSim& sim, Reception& rx) {
  std::vector<SimLogLine> log;
  ULONGLONG lastRead = 0;
  PumpUntil(
      [&] {
        // Reading the whole log is slow next to a byte: look at it a few times a second.
        if (GetTickCount64() - lastRead < 200) return false;
        lastRead = GetTickCount64();
        log = sim.Log();
        return CountLines(log, "tx", "RESULT") == 1 && rx.frames >= CountLines(log, "tx");
      },
      120000);
  return sim.Log();
}

// What every run sets up: a window taking the listener's messages into its reception, the
// simulated module and the port to it. Once the run is done, Finish waits for every frame the
// module sent, then closes the port before stopping the module, so that the listener never
// sees the line vanish under it.
class CBenchRun {
 public:
  CBenchRun() { Observe(m_window, m_rx); }
  CBenchRun(const CBenchRun&) = delete;
  CBenchRun& operator=(const CBenchRun&) = delete;

  // Starts the module on `com` with `simArgs` and connects the port to it.
  bool Connect(unsigned com, const std::string& simArgs) {
    if (!m_sim.Start(com, simArgs)) {
      std::fprintf(stderr, "bench: module: %s\n", m_sim.Failure().c_str());
      return false;
    }
    return m_port->Open(m_window.Handle(), com) && m_port->StartListener();
  }
  CSerialPort& Port() { return *m_port; }
  const Reception& Received() const { return m_rx; }
  // The module's log once everything it sent has arrived (bounded).
  std::vector<SimLogLine> Finish() {
    std::vector<SimLogLine> log = Settle(m_sim, m_rx);
    m_port.reset();
    m_sim.Stop();
    return log;
  }

 private:
  Reception m_rx;
  CMessageRecorder m_window;
  CModuleSim m_sim;
  std::unique_ptr<CSerialPort> m_port = std::make_unique<CSerialPort>(&ShowPortFailureBox);
};

void PrintFrames(const char* run, const std::vector<SimLogLine>& log, const Reception& rx) {
  const std::size_t sent = CountLines(log, "tx");
  std::printf("%-8s frames sent %zu, received whole %zu, lost %zu\n", run, sent, rx.frames,
              sent > rx.frames ? sent - rx.frames : 0);
}

void PrintLatency(const std::vector<SimLogLine>& log, const Reception& rx, double monoMinusRawMs) {
  std::vector<double> latencies;
  std::size_t end = 0;
  for (const SimLogLine& line : log) {
    if (line.kind != "tx") continue;
    end += line.bytes.size();
    if (end > rx.handledMs.size()) break;
    latencies.push_back(rx.handledMs[end - 1] + monoMinusRawMs - static_cast<double>(line.ms));
  }
  if (latencies.empty()) {
    std::printf("latency  no frames\n");
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("latency  last byte written -> its WM_PORT_RXBYTE handled, %zu frames: median %.1f ms, worst %.1f ms"
              " (module stamps whole ms)\n",
              latencies.size(), latencies[latencies.size() / 2], latencies.back());
}

// What a Wine process that only waits for messages costs, for comparison.
void BaselineRun() {
  PumpFor(1000);
  const double cpu = ProcessCpuSeconds();
  PumpFor(IDLE_MS);
  const double idle = (ProcessCpuSeconds() - cpu) / (IDLE_MS / 1000.0);
  std::printf("baseline CPU %.4f s per s (%.2f%% of a core), no port open, only waiting for messages\n", idle,
              idle * 100);
}

bool IdleAndStreamRun(const Options& options) {
  CBenchRun run;
  const Reception& rx = run.Received();
  if (!run.Connect(options.com, "--absolute-clock --duration 7")) return false;
  PumpFor(1000);
  double cpu = ProcessCpuSeconds();
  const double listenerCpu = ThreadCpuSeconds(CSerialPortProbe(run.Port()).ListenerThread());
  const std::size_t flags = rx.flags;
  PumpFor(IDLE_MS);
  const double idle = (ProcessCpuSeconds() - cpu) / (IDLE_MS / 1000.0);
  std::printf("idle     CPU %.4f s per s (%.2f%% of a core), connected, nothing on the line;"
              " listener thread %.4f s per s, %zu line events\n",
              idle, idle * 100,
              (ThreadCpuSeconds(CSerialPortProbe(run.Port()).ListenerThread()) - listenerCpu) / (IDLE_MS / 1000.0),
              rx.flags - flags);

  if (!StartMeasurement(run.Port()) || !PumpUntil([&] { return rx.frames > 0; }, 5000)) return false;
  cpu = ProcessCpuSeconds();
  PumpFor(STREAM_MS);
  const double streaming = (ProcessCpuSeconds() - cpu) / (STREAM_MS / 1000.0);
  std::printf("stream   CPU %.4f s per s (%.2f%% of a core), module streaming 20 frames/s\n", streaming,
              streaming * 100);
  const auto log = run.Finish();
  PrintFrames("stream", log, rx);
  const std::vector<uint8_t> sent = JoinBytes(log, "tx");
  if (rx.bytes.size() > sent.size() || !std::equal(rx.bytes.begin(), rx.bytes.end(), sent.begin())) {
    std::printf("stream   received bytes differ from the bytes sent\n");
    return false;
  }
  PrintLatency(log, rx, options.monoMinusRawMs);
  return true;
}

bool FloodRun(const Options& options) {
  CBenchRun run;
  const Reception& rx = run.Received();
  if (!run.Connect(options.com, "--flood --duration 5") || !StartMeasurement(run.Port())) return false;
  const auto log = run.Finish();
  if (rx.handledMs.size() < 2) return false;
  const double seconds = (rx.handledMs.back() - rx.handledMs.front()) / 1000.0;
  const double rate = static_cast<double>(rx.bytes.size()) / seconds;
  std::printf("flood    %zu bytes in %.2f s as WM_PORT_RXBYTE: %.0f B/s = %.1fx the module's stream (140 B/s),"
              " %.3f of the line limit (11520 B/s)\n",
              rx.bytes.size(), seconds, rate, rate / MODULE_STREAM_BPS, rate / LINE_LIMIT_BPS);
  PrintFrames("flood", log, rx);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseBenchOptions(argc, argv, 9);
  std::printf("clock    QueryPerformanceCounter now %.1f ms (compare with CLOCK_MONOTONIC_RAW)\n", QpcNowMs());
  BaselineRun();
  const bool ok = IdleAndStreamRun(options) && FloodRun(options);
  if (!ok) std::fprintf(stderr, "bench: a run failed\n");
  return ok ? 0 : 1;
}
