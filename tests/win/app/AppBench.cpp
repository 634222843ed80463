// Benchmark of the whole program in-process against the simulated module (not a test; prints
// figures): the real dialog, connected, driven by clicks as the operator would.
//   app_bench.exe [--com N] [--mono-minus-raw-ms X]
// X: CLOCK_MONOTONIC minus CLOCK_MONOTONIC_RAW in ms, measured by scripts/bench.sh.
// Under Wine, QueryPerformanceCounter reads CLOCK_MONOTONIC_RAW; the module logs
// CLOCK_MONOTONIC with --absolute-clock, so X puts both on one time line.
//
// CPU figures are those of this whole process: the program plus the bench's own message
// pumping, which only waits for messages (the baseline line shows what that costs).
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DialogDriver.h"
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
#include "serial/SerialPort.h"

using namespace quorvel::winsupport;

namespace texts = quorvel::texts;

namespace {

constexpr int MEASUREMENTS = 20;
constexpr DWORD IDLE_MS = 5000;
constexpr DWORD STREAM_MS = 5000;
constexpr DWORD VERDICT_TIMEOUT_MS = 10000;
constexpr DWORD WHOLE_RUN_LIMIT_MS = 300000;
constexpr int CONNECT_CYCLES = 100;

using Options = BenchOptions;

// Notes the moment the status bar is asked to show `text` in the report pane, before the bar
// handles it: the dialog sets the verdict synchronously while it handles the result's last byte.
class CReportWatch {
 public:
  // The program sets its panes in wide characters (its texts widened from code page 936).
  CReportWatch(HWND statusBar, const std::string& text)
      : m_hBar(statusBar), m_strText(framework::WideText(text)) {
    s_self = this;
    m_oldProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(statusBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CReportWatch::Proc)));
  }
  ~CReportWatch() {
    SetWindowLongPtrW(m_hBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_oldProc));
    s_self = nullptr;
  }
  CReportWatch(const CReportWatch&) = delete;
  CReportWatch& operator=(const CReportWatch&) = delete;

  const std::vector<double>& ShownMs() const { return m_shownMs; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    CReportWatch& self = *s_self;
    if (msg == SB_SETTEXTW && LOBYTE(LOWORD(wParam)) == CQuorvelDlg::REPORT_PANE && lParam != 0 &&
        self.m_strText == reinterpret_cast<const wchar_t*>(lParam)) {
      self.m_shownMs.push_back(QpcNowMs());
    }
    return CallWindowProcW(self.m_oldProc, hwnd, msg, wParam, lParam);
  }

  static CReportWatch* s_self;
  HWND m_hBar;
  std::wstring m_strText;
  WNDPROC m_oldProc = nullptr;
  std::vector<double> m_shownMs;
};
CReportWatch* CReportWatch::s_self = nullptr;

// The module on COM<n> and the dialog connected to it. The dialog goes first at the end, so
// its port's listener has ended before the module's line disappears.
class CSession : public quorvel::winsupport::CDialogDriver {
 public:
  ~CSession() {
    m_dlg.reset();
    m_sim.Stop();
  }
  bool Connect(unsigned com, const std::string& simArgs) { return Open(com, simArgs) && ConnectClick(); }
  // The module and the dialog, not yet connected.
  bool Open(unsigned com, const std::string& simArgs) {
    if (!m_sim.Start(com, simArgs)) {
      std::fprintf(stderr, "bench: module: %s\n", m_sim.Failure().c_str());
      return false;
    }
    m_dlg.emplace();
    return m_dlg->Create();
  }
  bool ConnectClick() {
    Click(IDC_CONNECT);
    if (!m_dlg->IsPortOpen()) std::fprintf(stderr, "bench: connect failed: %s\n", Report().c_str());
    return m_dlg->IsPortOpen();
  }
  bool IsConnected() const { return m_dlg->IsPortOpen(); }
  HWND StatusBarWindow() const { return m_dlg->StatusBar().GetSafeHwnd(); }
  const CModuleSim& Sim() const { return m_sim; }

 private:
  CModuleSim m_sim;
};

// CPU of the whole process as the system counts it: under Wine that takes in Wine's own
// helper threads (for example one polling a pending line-event wait), which the Windows view
// of the process does not show.
double WholeProcessCpuSeconds() {
  const double unix = UnixProcessCpuSeconds();
  return unix >= 0 ? unix : ProcessCpuSeconds();
}

// CPU seconds per second of this process while `during` runs `ms` milliseconds.
template <typename Fn>
double CpuShare(Fn during, double& elapsedMs) {
  const double cpu = WholeProcessCpuSeconds();
  const double start = QpcNowMs();
  during();
  elapsedMs = QpcNowMs() - start;
  return (WholeProcessCpuSeconds() - cpu) / (elapsedMs / 1000.0);
}

void PrintCpu(const char* run, double share, double elapsedMs, const char* what) {
  std::printf("%-8s CPU %.4f s per s (%.2f%% of a core) over %.1f s, %s\n", run, share, share * 100,
              elapsedMs / 1000.0, what);
}

void BaselineRun() {
  PumpFor(1000);
  double elapsed = 0;
  const double share = CpuShare([] { PumpFor(IDLE_MS); }, elapsed);
  PrintCpu("baseline", share, elapsed, "no dialog, the bench only waiting for messages");
}

// Idle while connected, then MEASUREMENTS short measurements started one after the other,
// each timed from the result frame's last byte on the line to its verdict in the report pane.
bool IdleAndVerdictRun(const Options& options) {
  CSession session;
  if (!session.Connect(options.com, "--absolute-clock --rate 20 --duration 0.5")) return false;
  PumpFor(1000);
  double elapsed = 0;
  const double idle = CpuShare([] { PumpFor(IDLE_MS); }, elapsed);
  PrintCpu("idle", idle, elapsed, "connected, nothing on the line");

  const std::string verdict = quorvel::VerdictText(120, 80, 0);
  CReportWatch watch(session.StatusBarWindow(), verdict);
  for (size_t i = 1; i <= MEASUREMENTS; ++i) {
    session.Click(IDC_START);
    if (!PumpUntil([&] { return watch.ShownMs().size() == i; }, VERDICT_TIMEOUT_MS)) {
      std::fprintf(stderr, "bench: no verdict for measurement %zu; report pane: %s\n", i, session.Report().c_str());
      return false;
    }
  }
  std::vector<SimLogLine> results;
  for (const SimLogLine& line : session.Sim().Log()) {
    if (line.kind == "tx" && line.label.compare(0, 6, "RESULT") == 0) results.push_back(line);
  }
  if (results.size() != MEASUREMENTS) {
    std::fprintf(stderr, "bench: module sent %zu results, expected %d\n", results.size(), MEASUREMENTS);
    return false;
  }
  std::vector<double> latencies;
  for (size_t i = 0; i < results.size(); ++i) {
    latencies.push_back(watch.ShownMs()[i] + options.monoMinusRawMs - static_cast<double>(results[i].ms));
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("verdict  result frame's last byte on the line -> verdict in the report pane, %d measurements:"
              " median %.1f ms, best %.1f ms, worst %.1f ms (module stamps whole ms, truncated)\n",
              MEASUREMENTS, latencies[latencies.size() / 2], latencies.front(), latencies.back());
  return true;
}

bool StreamRun(const Options& options) {
  CSession session;
  if (!session.Connect(options.com, "--rate 20 --duration 30")) return false;
  session.Click(IDC_START);
  PumpFor(500);
  const size_t before = CountLines(session.Sim().Log(), "tx", "PRESSURE");
  double elapsed = 0;
  const double share = CpuShare([] { PumpFor(STREAM_MS); }, elapsed);
  const size_t frames = CountLines(session.Sim().Log(), "tx", "PRESSURE") - before;
  char what[96];
  std::snprintf(what, sizeof what, "module streaming pressure (%zu frames, %.1f a second)", frames,
                static_cast<double>(frames) * 1000.0 / elapsed);
  PrintCpu("stream", share, elapsed, what);
  return frames > 0;
}

bool SilentStartRun(const Options& options) {
  CSession session;
  if (!session.Connect(options.com, "--silent")) return false;
  PumpFor(500);
  double elapsed = 0;
  const double share = CpuShare([&] { session.Click(IDC_START); }, elapsed);
  PrintCpu("wait", share, elapsed, "a start's wait for a silent module (two unanswered attempts)");
  if (session.Report() != texts::NO_RESPONSE) {
    std::fprintf(stderr, "bench: the silent start did not end in no response\n");
    return false;
  }
  return true;
}

// Connecting and disconnecting must leave nothing behind: the process's threads as the system
// counts them, and CPU while connected and idle, before and after CONNECT_CYCLES cycles with a
// module that sends nothing, and while disconnected afterwards; beside the CPU of a dialog
// that never connected.
bool ConnectCyclesRun(const Options& options) {
  CSession session;
  if (!session.Open(options.com, "--silent")) return false;
  PumpFor(1000);
  double elapsed = 0;
  const double neverConnected = CpuShare([] { PumpFor(IDLE_MS); }, elapsed);
  PrintCpu("never", neverConnected, elapsed, "dialog never connected");
  if (!session.ConnectClick()) return false;
  PumpFor(1000);
  const double idleBefore = CpuShare([] { PumpFor(IDLE_MS); }, elapsed);
  PrintCpu("idle-1st", idleBefore, elapsed, "connected, nothing on the line, before the cycles");
  const int threadsBefore = UnixThreadCount();

  for (int i = 0; i < CONNECT_CYCLES; ++i) {
    session.Click(IDC_CONNECT);  // disconnect
    if (session.IsConnected() || !session.ConnectClick()) {
      std::fprintf(stderr, "bench: cycle %d failed: %s\n", i, session.Report().c_str());
      return false;
    }
  }
  PumpFor(1000);
  const int threadsConnectedAfter = UnixThreadCount();
  const double idleAfter = CpuShare([] { PumpFor(IDLE_MS); }, elapsed);
  PrintCpu("idle-nth", idleAfter, elapsed, "connected, nothing on the line, after the cycles");
  session.Click(IDC_CONNECT);  // disconnect
  PumpFor(1000);
  const int threadsAfter = UnixThreadCount();
  const double disconnected = CpuShare([] { PumpFor(IDLE_MS); }, elapsed);
  PrintCpu("disconn", disconnected, elapsed, "disconnected after the cycles");
  std::printf("threads  %d connected before %d connect/disconnect cycles, %d connected after them, %d"
              " disconnected after them (Linux threads of the process; -1: not under Wine)\n",
              threadsBefore, CONNECT_CYCLES, threadsConnectedAfter, threadsAfter);
  std::printf("cycles   CPU disconnected after the cycles minus never connected: %+.2f points; connected"
              " idle after minus before: %+.2f points\n",
              (disconnected - neverConnected) * 100, (idleAfter - idleBefore) * 100);
  return true;
}

void PrintMemory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
    std::printf("memory   GetProcessMemoryInfo failed: %lu\n", GetLastError());
    return;
  }
  constexpr double MB = 1024.0 * 1024.0;
  std::printf("memory   peak working set %.1f MB, peak pagefile use %.1f MB (whole process, Wine's DLLs"
              " included)\n",
              static_cast<double>(counters.PeakWorkingSetSize) / MB,
              static_cast<double>(counters.PeakPagefileUsage) / MB);
}

void PrintFailure(const wchar_t* text, const wchar_t* /*caption*/) {
  std::fprintf(stderr, "bench: port failure: %s\n", framework::NarrowText(text).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // No box may block the run: they go to stderr.
  framework::SetFailureBoxSink(&PrintFailure);
  framework::SetMessageBoxSink([](HWND, const std::wstring& text, const std::wstring&, UINT) {
    std::fprintf(stderr, "bench: message box: %s\n", framework::NarrowText(text).c_str());
    return IDOK;
  });
  CWatchdog watchdog(WHOLE_RUN_LIMIT_MS, "app_bench");
  const Options options = ParseBenchOptions(argc, argv, 8);
  BaselineRun();
  const bool ok =
      IdleAndVerdictRun(options) && StreamRun(options) && SilentStartRun(options) && ConnectCyclesRun(options);
  PrintMemory();
  if (!ok) std::fprintf(stderr, "bench: a run failed\n");
  return ok ? 0 : 1;
}
