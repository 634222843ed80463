// CPortLine: one connection's device and the lock held around every call on it, shared by the
// port (SerialPort.h) and that connection's listener (PortListener.h). CBoundedLock: how a
// thread that must not hang takes that lock, since its holder may be inside a driver call that
// never returns.
#pragma once

#include <windows.h>

#include "framework/Handle.h"

// Whenever this program purges the line (on opening it, when a listener starts, before each
// write), it cancels any transfer still under way and empties the driver's queues both ways:
// nothing from before (another program's leftovers, an earlier connection's bytes, the rest of
// a reply no one waits for any more) may be taken for part of what comes next.
constexpr DWORD PURGE_ALL = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// One connection's device and the lock held around every call on it. The port and its
// listener each hold a reference; the device is closed by the port once the listener has
// ended, or by the last reference to go.
struct CPortLine {
  framework::CCriticalSection lock;
  framework::CHandle device;
};

// Takes `section` within `boundMs` (0: only if it is free), for a thread that must not wait on
// a call that might never return. Holds it until destruction or Unlock; Held() says whether it
// got it.
class CBoundedLock {
 public:
  CBoundedLock(framework::CCriticalSection& section, DWORD boundMs);
  ~CBoundedLock() { Unlock(); }
  CBoundedLock(const CBoundedLock&) = delete;
  CBoundedLock& operator=(const CBoundedLock&) = delete;

  bool Held() const { return m_pSection != nullptr; }
  void Unlock();

 private:
  framework::CCriticalSection* m_pSection = nullptr;
};
