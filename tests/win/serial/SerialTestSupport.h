// Shared by the serial tests and the serial benchmark: access to a port's and its listener's
// inner state.
#pragma once

#include <windows.h>

#include "serial/SerialPort.h"

class CPortListenerProbe {
 public:
  explicit CPortListenerProbe(const CPortListener& listener) : m_listener(listener) {}

  HANDLE StopEvent() const { return m_listener.m_hStopEvent.Get(); }
  HANDLE LineEvent() const { return m_listener.m_pLineWait->io.Event(); }
  HANDLE SendEvent() const { return m_listener.m_hSendEvent.Get(); }
  HANDLE WaitSet(int slot) const { return m_listener.m_waitSet[slot]; }
  // Listener thread's view: read only while the listener waits (or has ended). A wait the
  // listener gave up ending counts as pending.
  bool LineWaitPending() const { return m_listener.m_lineWait != CPortListener::LineWait::Idle; }

 private:
  const CPortListener& m_listener;
};

class CSerialPortProbe {
 public:
  explicit CSerialPortProbe(const CSerialPort& port) : m_port(port) {}

  HANDLE Device() const { return m_port.m_pLine ? m_port.m_pLine->device.Get() : nullptr; }
  // The listener of the current connection; null before the first start and after Open.
  const CPortListener* Listener() const { return m_port.m_pListener.get(); }
  HANDLE ListenerThread() const { return Listener() ? Listener()->Thread() : nullptr; }
  bool LineWaitPending() const { return Listener() && CPortListenerProbe(*Listener()).LineWaitPending(); }
  // The lock around every call on the connection's device; null without a connection.
  framework::CCriticalSection* LineLock() const { return m_port.m_pLine ? &m_port.m_pLine->lock : nullptr; }

 private:
  const CSerialPort& m_port;
};
