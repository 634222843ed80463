// Shared by the serial tests and the serial benchmark: access to a port's inner state, and a
// failure-box stand-in that records the texts instead of showing a modal box.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "serial/SerialPort.h"

class CSerialPortProbe {
 public:
  explicit CSerialPortProbe(const CSerialPort& port) : m_port(port) {}

  HANDLE Device() const { return m_port.m_hPort.Get(); }
  HANDLE StopEvent() const { return m_port.m_hStopEvent.Get(); }
  HANDLE CommEvent() const { return m_port.m_ovIo.hEvent; }
  HANDLE SendEvent() const { return m_port.m_hSendEvent.Get(); }
  HANDLE WaitSet(int index) const { return m_port.m_hWaitSet[index]; }
  HANDLE ListenerThread() const { return m_port.m_pListener ? m_port.m_pListener->Handle() : nullptr; }
  // Listener thread's view: read only while the listener waits (or has ended).
  bool LineWaitPending() const { return m_port.m_bLineWaitPending; }

 private:
  const CSerialPort& m_port;
};

// Installs itself as the port's failure box for its lifetime and keeps what was shown.
class CFailureBoxRecorder {
 public:
  CFailureBoxRecorder();
  ~CFailureBoxRecorder();
  CFailureBoxRecorder(const CFailureBoxRecorder&) = delete;
  CFailureBoxRecorder& operator=(const CFailureBoxRecorder&) = delete;

  std::vector<std::string> Texts() const;
  std::vector<std::string> Captions() const;
  std::size_t Count() const { return Texts().size(); }

 private:
  static void Record(const char* text, const char* caption);

  CSerialPort::FailureBoxFn m_previous;
};

// Makes chosen operations of the port's listener (and writes) fail with a chosen error code,
// for its lifetime; installs itself as the port's fault hook and restores the previous one.
class CFaultInjector {
 public:
  static constexpr int ALWAYS = -1;

  CFaultInjector();
  ~CFaultInjector();
  CFaultInjector(const CFaultInjector&) = delete;
  CFaultInjector& operator=(const CFaultInjector&) = delete;

  // The next `times` calls of `op` (ALWAYS: every call) fail with `code`; replaces any plan.
  void Fail(PortOp op, DWORD code, int times = 1);
  void Clear();
  // How many failures were injected so far.
  int Injected() const;

 private:
  static DWORD Inject(PortOp op);

  CSerialPort::FaultFn m_previous;
};
