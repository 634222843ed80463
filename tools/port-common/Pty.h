// The pseudo-terminal that carries the simulated line.
#pragma once

#include <string>

#include "SystemCalls.h"

namespace quorvel::ports {

class CPty {
 public:
  // Opens a pty, makes its line raw at 115200 baud and makes it this process's controlling
  // terminal (the caller must lead its own session; see StartOwnSession). The master side is
  // non-blocking. The slave side stays open here too, so the master never sees a hang-up while
  // no client has the port open.
  bool Open(std::string& error);

  int MasterFd() const { return m_master.Get(); }
  const std::string& SlavePath() const { return m_slavePath; }
  // What a COM port's link should lead to: this process's own descriptor of the slave side
  // (/proc/PID/fd/N), not SlavePath(). Pty numbers are reused at once: a link to /dev/pts/N
  // left behind by a process that ended (or not yet pointed elsewhere) would lead to whatever
  // terminal of the machine takes N next. This one leads nowhere once the slave side closes.
  std::string LinkTarget() const;

 private:
  CUniqueFd m_master;
  CUniqueFd m_slave;  // closed before the master
  std::string m_slavePath;
};

// Makes this process the leader of a new session with SIGHUP ignored, so the pty becomes our
// controlling terminal and not that of a Wine server that opens it later (which would get the
// hang-up when the pty closes). A process that already leads a process group cannot start a
// session: then it forks, the parent relays SIGINT/SIGTERM to the child and exits with its
// status, and only the child returns here. False (with error) when that fails.
bool StartOwnSession(std::string& error);

// Sets the terminal line fd to 115200 baud, 8 data bits, no parity, 1 stop bit, raw (no echo,
// no line editing, no character translation, no flow control), ignoring the modem lines.
bool MakeLineRaw(int fd, std::string& error);

}  // namespace quorvel::ports
