// Which serial ports can be opened right now, asked the way connecting opens a port.
//
// Each port is asked on a thread of its own, and the caller (the UI thread) waits for the
// answers for a bound in all: opening some ports takes long (a Bluetooth serial port first
// tries to reach its device, for seconds), and the window must not freeze meanwhile. The first
// list, at start-up, waits up to FIRST_LIST_WAIT_MS, so that a slow port is offered from the
// start; a later one (the operator opens the list) up to PROBE_TIMEOUT_MS. A port whose probe
// has not answered by then keeps the state the previous list gave it (absent when it was never
// listed), so a slow port keeps its place. Its probe stays owned here until its open returns;
// while it hangs the port is not asked again, so one such port costs one thread however often
// the list is made, and once it answers, TakeLateAnswers says whether the list should change.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <vector>

#include "framework/Handle.h"

class CPortProbe;

class CPortProber {
 public:
  static constexpr DWORD PROBE_TIMEOUT_MS = 500;
  static constexpr DWORD FIRST_LIST_WAIT_MS = 3000;

  CPortProber();
  // Asks every probe still inside its open to give up and waits a little for it (bounded).
  ~CPortProber();
  CPortProber(const CPortProber&) = delete;
  CPortProber& operator=(const CPortProber&) = delete;

  // The candidates that count as present, in the candidates' order: each that opened (and was
  // closed again at once), and each whose probe has not answered within `waitMs` that the
  // previous list had. Returns within about `waitMs` whatever the ports do.
  std::vector<UINT> OpenablePorts(const std::vector<UINT>& candidates, DWORD waitMs = PROBE_TIMEOUT_MS);
  // Takes the answers of probes that were late for their list: true when one of them changes
  // whether its port is present. KnownPorts() then gives the list as it now stands.
  bool TakeLateAnswers();
  // The last list's candidates that count as present now, without asking any port again.
  std::vector<UINT> KnownPorts() const;

  // Probes of this prober whose open has not returned yet.
  size_t HungProbes() const { return m_hung.size(); }
  // Probe threads of the whole process that have not ended (hung ones included).
  static long LiveProbeThreads();

 private:
  bool ForgetFinished();
  bool IsHung(UINT port) const;
  bool WasPresent(UINT port) const;

  std::vector<std::unique_ptr<CPortProbe>> m_hung;
  std::vector<UINT> m_candidates;
  // Whether each candidate counted as present at its last answer (or, unanswered, in the last list).
  std::map<UINT, bool> m_present;
};

// Tests only: the open a probe makes instead of CSerialPort::OpenDevice (null: that one), to
// stand for a port whose open takes long. Called on the probe's thread. Returns the previous.
using ProbeOpenFn = framework::CHandle (*)(UINT port);
ProbeOpenFn SetProbeOpenHook(ProbeOpenFn open);
