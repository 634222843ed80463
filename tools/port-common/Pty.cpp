/*
 * Prepares a process to own a pseudo-terminal and opens it. StartOwnSession must come before
 * CPty::Open, because only a session leader can take the slave as controlling terminal. It must
 * also precede LinkTarget, since a fork there changes the process id that the link contains.
 */
#include "Pty.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::ports {

namespace {

volatile sig_atomic_t g_child = 0;

// The check matters because kill with process id 0 would signal the whole process group.
void RelaySignal(int signal) {
  if (g_child > 0) kill(static_cast<pid_t>(g_child), signal);
}

[[noreturn]] void WaitForChildAndExit(pid_t child, const sigset_t& signalMask) {
  // The child's id is stored and the handlers installed before signals are unblocked, so a stop
  // that arrived during the fork is delivered now and relayed.
  g_child = child;
  struct sigaction relay {};
  relay.sa_handler = RelaySignal;
  sigemptyset(&relay.sa_mask);
  sigaction(SIGINT, &relay, nullptr);
  sigaction(SIGTERM, &relay, nullptr);
  sigprocmask(SIG_SETMASK, &signalMask, nullptr);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // _exit skips destructors and exit handlers, which are left to the child. A child ended by a
  // signal is reported as 1.
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

}  // namespace

bool MakeLineRaw(int fd, std::string& error) {
  termios line {};
  if (tcgetattr(fd, &line) != 0) {
    error = SystemError("tcgetattr");
    return false;
  }
  cfmakeraw(&line);
  line.c_cflag &= ~(CSTOPB | CRTSCTS);
  line.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&line, B115200);
  cfsetospeed(&line, B115200);
  if (tcsetattr(fd, TCSANOW, &line) != 0) {
    error = SystemError("tcsetattr");
    return false;
  }
  return true;
}

bool CPty::Open(std::string& error) {
  m_master.Reset(posix_openpt(O_RDWR | O_NOCTTY));
  if (!m_master.IsOpen()) {
    error = SystemError("posix_openpt");
    return false;
  }
  char name[128] = {};
  const int master = m_master.Get();
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    error = SystemError("pty set-up");
    return false;
  }
  m_slavePath = name;
  // O_NOCTTY keeps open from taking the terminal implicitly; TIOCSCTTY below does it and reports
  // failure.
  m_slave.Reset(open(name, O_RDWR | O_NOCTTY));
  if (!m_slave.IsOpen()) {
    error = SystemError("cannot open " + m_slavePath);
    return false;
  }
  if (!MakeLineRaw(m_slave.Get(), error)) return false;
  if (ioctl(m_slave.Get(), TIOCSCTTY, 0) != 0) {
    error = SystemError("TIOCSCTTY on " + m_slavePath);
    return false;
  }
  // The other flags are read first so that adding O_NONBLOCK keeps them.
  const int flags = fcntl(master, F_GETFL);
  if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = SystemError("fcntl O_NONBLOCK");
    return false;
  }
  return true;
}

std::string CPty::LinkTarget() const {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_slave.Get());
}

bool StartOwnSession(std::string& error) {
  // An ignored signal stays ignored across fork, so this covers the child as well.
  signal(SIGHUP, SIG_IGN);
  if (setsid() >= 0) return true;
  if (errno != EPERM) {
    error = SystemError("setsid");
    return false;
  }
  // Signals stay blocked until the parent knows whom to relay them to.
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, &previous);
  const pid_t child = fork();
  if (child > 0) WaitForChildAndExit(child, previous);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) {
    error = SystemError("fork");
    return false;
  }
  // The forked child has a new process id and leads no group, so setsid can succeed here.
  if (setsid() < 0) {
    error = SystemError("setsid");
    return false;
  }
  return true;
}

}  // namespace quorvel::ports
