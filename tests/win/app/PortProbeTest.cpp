// Port numbers and names, the system's serial device map, and the bounded probe of each port:
// a port whose open hangs is left out, the list stays responsive while it hangs, the probe's
// thread is counted until its open returns, and nothing piles up however often the list is
// opened. The hang stands for a driver that takes long to open (a Bluetooth serial port): the
// open a probe makes is replaced for one port by one that waits, bounded, until released.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ModuleSim.h"
#include "UnixProcess.h"
#include "WinSupport.h"
#include "app/QuorvelDlg.h"
#include "res/resource.h"
#include "serial/PortNames.h"
#include "serial/PortProbe.h"
#include "serial/SerialPort.h"

namespace {

using quorvel::winsupport::ComboEntries;
using quorvel::winsupport::CModuleSim;
using quorvel::winsupport::CPortHolder;
using quorvel::winsupport::PumpUntil;
using quorvel::winsupport::UnixThreadCount;
using Entries = std::vector<std::string>;

constexpr unsigned kHighPorts[] = QUORVEL_HIGH_PORTS;
constexpr unsigned kHigh = kHighPorts[0];
constexpr unsigned kHanging = kHighPorts[1];
constexpr DWORD kHangBoundMs = 20000;  // a hanging open ends by itself after this: no test hangs
constexpr DWORD kSettleMs = 5000;

TEST(PortNames, DeviceNameOfEachNumber) {
  const struct {
    UINT port;
    const char* name;
  } cases[] = {{0, ""},         {1, "COM1"},       {9, "COM9"},   {10, "\\\\.\\COM10"}, {12, "\\\\.\\COM12"},
               {100, "\\\\.\\COM100"}, {256, "\\\\.\\COM256"}, {257, "\\\\.\\COM257"},
               {4096, "\\\\.\\COM4096"}, {4097, ""}};
  for (const auto& c : cases) EXPECT_EQ(PortDeviceName(c.port), c.name) << c.port;
}

TEST(PortNames, NumberOfAMapEntry) {
  const struct {
    const char* name;
    UINT port;
  } cases[] = {{"COM1", 1},     {"COM9", 9},       {"COM10", 10},   {"COM256", 256}, {"COM257", 257},
               {"COM1000", 1000}, {"COM4096", 4096}, {"COM4097", 0},  {"COM10000", 0}, {"COM99999", 0},
               {"COM0", 0},     {"COM012", 0},     {"COM12x", 0},   {"COM 3", 0},    {"COM+3", 0},
               {"com3", 0},     {"COM", 0},        {"CO", 0},       {"", 0},         {"LPT1", 0},
               {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(PortNumberOfName(c.name), c.port) << (c.name ? c.name : "(null)");
}

// Windows' port database numbers ports up to COM4096; an adapter listed that high in the map
// is a candidate, one beyond it is not.
TEST(PortNames, SerialDeviceMapIsReadUpToTheSystemsLimit) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const struct {
    const char* device;
    const char* name;
  } entries[] = {{"\\Device\\QuorvelTestHighest", "COM4096"}, {"\\Device\\QuorvelTestBeyond", "COM4097"}};
  for (const auto& entry : entries) {
    EXPECT_EQ(RegSetValueExA(key, entry.device, 0, REG_SZ, reinterpret_cast<const BYTE*>(entry.name),
                             static_cast<DWORD>(std::strlen(entry.name) + 1)),
              ERROR_SUCCESS);
  }
  const std::vector<UINT> mapped = MappedPortsAboveNine();
  for (const auto& entry : entries) RegDeleteValueA(key, entry.device);
  RegCloseKey(key);
  EXPECT_NE(std::find(mapped.begin(), mapped.end(), 4096u), mapped.end());
  EXPECT_EQ(std::find(mapped.begin(), mapped.end(), 4097u), mapped.end());
}

// The prefix maps the test's ports above 9 (and Wine lists the machine's own serial device
// too, on a number of its choosing): the map gives them in order, nothing of 1 to 9.
TEST(PortNames, SerialDeviceMapListsThePortsAboveNine) {
  const std::vector<UINT> mapped = MappedPortsAboveNine();
  for (unsigned com : kHighPorts) EXPECT_NE(std::find(mapped.begin(), mapped.end(), com), mapped.end()) << com;
  for (size_t i = 0; i < mapped.size(); ++i) {
    EXPECT_GT(mapped[i], LAST_PLAIN_NAME_PORT);
    EXPECT_LE(mapped[i], LAST_COM_PORT);
    if (i > 0) {
      EXPECT_LT(mapped[i - 1], mapped[i]);
    }
  }
}

// For its lifetime, the probe's open of one port waits until Release() (or kHangBoundMs).
class CHangingPort {
 public:
  explicit CHangingPort(UINT port) : m_release(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    s_port = port;
    s_release = m_release;
    m_previous = SetProbeOpenHook(&CHangingPort::Open);
  }
  ~CHangingPort() {
    Release();
    PumpUntil([] { return s_inside.load() == 0; }, kHangBoundMs);
    SetProbeOpenHook(m_previous);
    CloseHandle(m_release);
  }
  CHangingPort(const CHangingPort&) = delete;
  CHangingPort& operator=(const CHangingPort&) = delete;

  void Release() { SetEvent(m_release); }
  static int Inside() { return s_inside.load(); }

 private:
  static framework::CHandle Open(UINT port) {
    if (port != s_port) return CSerialPort::OpenDevice(port);
    ++s_inside;
    WaitForSingleObject(s_release, kHangBoundMs);
    --s_inside;
    return CSerialPort::OpenDevice(port);
  }

  static std::atomic<UINT> s_port;
  static HANDLE s_release;
  static std::atomic<int> s_inside;
  HANDLE m_release;
  ProbeOpenFn m_previous = nullptr;
};
std::atomic<UINT> CHangingPort::s_port{0};
HANDLE CHangingPort::s_release = nullptr;
std::atomic<int> CHangingPort::s_inside{0};

class PortProbeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CPortProber::LiveProbeThreads(), 0) << "an earlier test left a probe behind";
    for (unsigned com : {kHigh, kHanging}) {
      auto sim = std::make_unique<CModuleSim>();
      ASSERT_TRUE(sim->Start(com)) << "COM" << com << ": " << sim->Failure();
      m_sims.push_back(std::move(sim));
    }
  }
  bool ProbesEnded() { return PumpUntil([] { return CPortProber::LiveProbeThreads() == 0; }, kSettleMs); }

  std::vector<std::unique_ptr<CModuleSim>> m_sims;
};

TEST_F(PortProbeTest, HeldPortIsLeftOutAndEveryProbeEnds) {
  CPortProber prober;
  CPortHolder other;
  ASSERT_TRUE(other.Open(kHigh)) << other.OpenError();
  EXPECT_EQ(prober.OpenablePorts({3, kHigh, kHanging}), std::vector<UINT>{kHanging});
  EXPECT_EQ(prober.HungProbes(), 0u);
  EXPECT_TRUE(ProbesEnded());
  // Probed ports are closed again at once: another program can open the free one.
  CPortHolder afterwards;
  EXPECT_TRUE(afterwards.Open(kHanging)) << afterwards.OpenError();
}

// A prober that goes while an open still hangs returns at once; the probe's thread stays
// counted until its open returns, then ends.
TEST_F(PortProbeTest, ProberEndingDuringAHangLeavesOnlyACountedThreadThatEnds) {
  CHangingPort hanging(kHanging);
  {
    CPortProber prober;
    EXPECT_EQ(prober.OpenablePorts({kHigh, kHanging}), std::vector<UINT>{kHigh});
    EXPECT_EQ(prober.HungProbes(), 1u);
  }
  EXPECT_EQ(CHangingPort::Inside(), 1);
  EXPECT_EQ(CPortProber::LiveProbeThreads(), 1);
  hanging.Release();
  EXPECT_TRUE(ProbesEnded());
}

std::string Text(HWND window) {
  char text[32] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Opens the dialog's list and returns how long that took, in milliseconds.
double OpenList(HWND combo) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
  QueryPerformanceCounter(&end);
  SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
  return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// The hanging port is left out and the list comes back while its open still hangs; opened
// again and again, the list asks that port no more and the process gains no thread; once the
// open returns the probe's thread ends and the port is offered again.
TEST_F(PortProbeTest, PortWhoseOpenHangsIsLeftOutWhileTheListStaysResponsive) {
  const std::string high = "COM" + std::to_string(kHigh), hanging = "COM" + std::to_string(kHanging);
  std::optional<CQuorvelDlg> dlg;
  const int threadsBefore = UnixThreadCount();
  {
    CHangingPort hang(kHanging);
    dlg.emplace();
    ASSERT_TRUE(dlg->Create());
    HWND combo = dlg->GetDlgItem(IDC_PORTS);
    EXPECT_EQ(ComboEntries(combo), Entries{high});
    ASSERT_EQ(CHangingPort::Inside(), 1) << "the list waited for the hanging open";
    const int threadsWhileHanging = UnixThreadCount();
    double slowest = 0.0;
    for (int round = 0; round < 3; ++round) {
      const double ms = OpenList(combo);
      slowest = ms > slowest ? ms : slowest;
      EXPECT_EQ(ComboEntries(combo), Entries{high});
      EXPECT_EQ(Text(combo), high);
    }
    std::printf("opening the list with one hanging port: slowest of 3 took %.1f ms\n", slowest);
    EXPECT_LT(slowest, 5000.0) << "opening the list is not bounded";
    EXPECT_EQ(CHangingPort::Inside(), 1);
    EXPECT_EQ(CPortProber::LiveProbeThreads(), 1);
    // A probe thread whose handle has signalled may still be leaving the system: bounded wait.
    EXPECT_TRUE(PumpUntil([&] { return UnixThreadCount() <= threadsWhileHanging; }, kSettleMs))
        << "threads pile up while a port hangs: " << UnixThreadCount() << ", " << threadsWhileHanging << " before";
    hang.Release();
    EXPECT_TRUE(ProbesEnded());
    OpenList(combo);
    EXPECT_EQ(ComboEntries(combo), (Entries{high, hanging}));
    EXPECT_EQ(Text(combo), high) << "the selection moved";
  }
  dlg.reset();
  EXPECT_TRUE(PumpUntil([&] { return UnixThreadCount() <= threadsBefore; }, kSettleMs))
      << UnixThreadCount() << " threads, " << threadsBefore << " before";
}

// What opening the list costs with the test's ports free (a figure, not a check).
TEST_F(PortProbeTest, FigureTimeToMakeTheList) {
  CQuorvelDlg dlg;
  ASSERT_TRUE(dlg.Create());
  HWND combo = dlg.GetDlgItem(IDC_PORTS);
  ASSERT_EQ(ComboEntries(combo).size(), 2u);
  double total = 0.0, slowest = 0.0;
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    const double ms = OpenList(combo);
    total += ms;
    slowest = ms > slowest ? ms : slowest;
  }
  std::vector<UINT> candidates;
  for (UINT port = 1; port <= LAST_PLAIN_NAME_PORT; ++port) candidates.push_back(port);
  for (UINT port : MappedPortsAboveNine()) candidates.push_back(port);
  std::printf("opening the list (%zu candidate ports, 2 present): mean %.1f ms, slowest %.1f ms of %d\n",
              candidates.size(), total / kRounds, slowest, kRounds);
  // Beside it, the parts: the same opens one after the other on this thread (unbounded), and
  // the probes alone.
  const auto timed = [](const auto& step) {
    const double start = quorvel::winsupport::QpcNowMs();
    step();
    return quorvel::winsupport::QpcNowMs() - start;
  };
  const double inline_ms = timed([&] {
    for (UINT port : candidates) CSerialPort::OpenDevice(port);
  });
  CPortProber prober;
  std::vector<UINT> found;
  const double probed_ms = timed([&] { found = prober.OpenablePorts(candidates); });
  std::printf("  the same opens in turn on one thread: %.1f ms; probed on their threads: %.1f ms\n", inline_ms,
              probed_ms);
  EXPECT_EQ(found, (std::vector<UINT>{kHigh, kHanging}));
  EXPECT_TRUE(ProbesEnded());
}

}  // namespace
