// Which serial ports can be opened right now, asked the way connecting opens a port.
//
// Each port is asked on a thread of its own, and the caller (the UI thread, while the operator
// opens the port list) waits for the answers at most PROBE_TIMEOUT_MS in all: opening some
// ports takes long (a Bluetooth serial port first tries to reach its device, for many seconds),
// and the window must not freeze meanwhile. A port that has not answered by then is left out.
// Its probe stays owned here until its open returns; while it hangs the port is left out
// without being asked again, so one such port costs one thread, however often the list is made.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "framework/Handle.h"

class CPortProbe;

class CPortProber {
 public:
  static constexpr DWORD PROBE_TIMEOUT_MS = 500;

  CPortProber();
  // Asks every probe still inside its open to give up and waits a little for it (bounded).
  ~CPortProber();
  CPortProber(const CPortProber&) = delete;
  CPortProber& operator=(const CPortProber&) = delete;

  // The candidates that opened (and were closed again at once), in the candidates' order.
  // Returns within about PROBE_TIMEOUT_MS whatever the ports do.
  std::vector<UINT> OpenablePorts(const std::vector<UINT>& candidates);

  // Probes of this prober whose open has not returned yet.
  size_t HungProbes() const { return m_hung.size(); }
  // Probe threads of the whole process that have not ended (hung ones included).
  static long LiveProbeThreads();

 private:
  void ForgetFinished();
  bool IsHung(UINT port) const;

  std::vector<std::unique_ptr<CPortProbe>> m_hung;
};

// Tests only: the open a probe makes instead of CSerialPort::OpenDevice (null: that one), to
// stand for a port whose open takes long. Called on the probe's thread. Returns the previous.
using ProbeOpenFn = framework::CHandle (*)(UINT port);
ProbeOpenFn SetProbeOpenHook(ProbeOpenFn open);
