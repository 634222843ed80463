#include "serial/PortProbe.h"

#include <process.h>

#include <algorithm>
#include <atomic>

#include "serial/SerialPort.h"

namespace {

// How long the prober's end waits for a hung probe that was asked to give up.
constexpr DWORD CANCEL_WAIT_MS = 200;

std::atomic<ProbeOpenFn> g_probeOpen{nullptr};
std::atomic<long> g_liveProbeThreads{0};

framework::CHandle OpenForProbe(UINT port) {
  const ProbeOpenFn hook = g_probeOpen.load();
  return hook ? hook(port) : CSerialPort::OpenDevice(port);
}

}  // namespace

// What a probe's thread and its owner share. The thread holds its own reference: should its
// owner go while the open still hangs, the thread can still finish safely.
struct ProbeResult {
  explicit ProbeResult(UINT n) : port(n) {}
  const UINT port;
  std::atomic<bool> opened{false};
};

// One port asked on one thread.
class CPortProbe {
 public:
  // Null when no thread could be started.
  static std::unique_ptr<CPortProbe> Start(UINT port);
  ~CPortProbe();
  CPortProbe(const CPortProbe&) = delete;
  CPortProbe& operator=(const CPortProbe&) = delete;

  UINT Number() const { return m_result->port; }
  bool Opened() const { return m_result->opened.load(); }
  bool Finished() const { return WaitForSingleObject(m_hThread.Get(), 0) == WAIT_OBJECT_0; }
  bool FinishedBy(ULONGLONG deadline) const;

 private:
  CPortProbe(std::shared_ptr<ProbeResult> result, HANDLE thread) : m_result(std::move(result)), m_hThread(thread) {}
  static unsigned __stdcall Run(void* param);

  std::shared_ptr<ProbeResult> m_result;
  framework::CHandle m_hThread;
};

std::unique_ptr<CPortProbe> CPortProbe::Start(UINT port) {
  auto result = std::make_shared<ProbeResult>(port);
  auto* threadsShare = new std::shared_ptr<ProbeResult>(result);
  ++g_liveProbeThreads;
  const uintptr_t thread = _beginthreadex(nullptr, 0, &CPortProbe::Run, threadsShare, 0, nullptr);
  if (thread == 0) {
    --g_liveProbeThreads;
    delete threadsShare;
    return nullptr;
  }
  return std::unique_ptr<CPortProbe>(new CPortProbe(std::move(result), reinterpret_cast<HANDLE>(thread)));
}

unsigned __stdcall CPortProbe::Run(void* param) {
  const std::unique_ptr<std::shared_ptr<ProbeResult>> share(static_cast<std::shared_ptr<ProbeResult>*>(param));
  ProbeResult& result = **share;
  // Closed again at once: the port stays free for whoever connects to it.
  result.opened = static_cast<bool>(OpenForProbe(result.port));
  --g_liveProbeThreads;
  return 0;
}

// A probe still inside its open is asked to give up (a driver that supports it ends the open
// at once) and waited for a little. A thread blocked in a driver cannot be ended safely from
// outside (forcing it would leave the driver's and the runtime's state behind), so one that
// still hangs is left to finish on its own: it owns its share of the result, closes what its
// open gives it and ends; LiveProbeThreads() counts it until then.
CPortProbe::~CPortProbe() {
  if (Finished()) return;
  CancelSynchronousIo(m_hThread.Get());
  WaitForSingleObject(m_hThread.Get(), CANCEL_WAIT_MS);
}

bool CPortProbe::FinishedBy(ULONGLONG deadline) const {
  const ULONGLONG now = GetTickCount64();
  const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
  return WaitForSingleObject(m_hThread.Get(), wait) == WAIT_OBJECT_0;
}

CPortProber::CPortProber() = default;

CPortProber::~CPortProber() = default;

long CPortProber::LiveProbeThreads() { return g_liveProbeThreads.load(); }

// Every candidate is asked at once, so the answers cost the longest open, not their sum, and
// all share one deadline.
std::vector<UINT> CPortProber::OpenablePorts(const std::vector<UINT>& candidates, DWORD waitMs) {
  ForgetFinished();
  m_candidates = candidates;
  std::vector<std::unique_ptr<CPortProbe>> probes;
  for (UINT port : candidates) {
    if (IsHung(port)) continue;  // still inside its last open: not asked again
    // A probe that cannot start counts as absent: the list never waits on the UI thread.
    if (auto probe = CPortProbe::Start(port)) {
      probes.push_back(std::move(probe));
    } else {
      m_present[port] = false;
    }
  }
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  for (auto& probe : probes) {
    if (probe->FinishedBy(deadline)) {
      m_present[probe->Number()] = probe->Opened();
    } else {
      m_hung.push_back(std::move(probe));  // its port keeps the state it had
    }
  }
  return KnownPorts();
}

bool CPortProber::TakeLateAnswers() { return ForgetFinished(); }

std::vector<UINT> CPortProber::KnownPorts() const {
  std::vector<UINT> present;
  for (UINT port : m_candidates) {
    if (WasPresent(port)) present.push_back(port);
  }
  return present;
}

// A finished probe's answer becomes its port's state; true when that changed one.
bool CPortProber::ForgetFinished() {
  bool changed = false;
  std::vector<std::unique_ptr<CPortProbe>> stillHung;
  for (auto& probe : m_hung) {
    if (!probe->Finished()) {
      stillHung.push_back(std::move(probe));
      continue;
    }
    const bool opened = probe->Opened();
    changed = changed || opened != WasPresent(probe->Number());
    m_present[probe->Number()] = opened;
  }
  m_hung = std::move(stillHung);
  return changed;
}

bool CPortProber::IsHung(UINT port) const {
  return std::any_of(m_hung.begin(), m_hung.end(), [port](const auto& probe) { return probe->Number() == port; });
}

bool CPortProber::WasPresent(UINT port) const {
  const auto known = m_present.find(port);
  return known != m_present.end() && known->second;
}

ProbeOpenFn SetProbeOpenHook(ProbeOpenFn open) { return g_probeOpen.exchange(open); }
