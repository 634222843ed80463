/*
 * libquorvel-ptyfix.so: an LD_PRELOAD library that makes a pseudo-terminal's modem lines
 * look like those of a real serial device.
 *
 * Wine polls a serial line's modem status (TIOCMGET) while a WaitCommEvent is pending. A pty
 * has no modem lines, so that ioctl fails with ENOTTY and every wait completes at once, over
 * and over. Here, only when the real ioctl fails with ENOTTY or EINVAL on a terminal, TIOCMGET
 * answers DTR|RTS|CTS|DSR|CD and TIOCMSET/TIOCMBIS/TIOCMBIC are accepted; everything else is
 * passed through untouched. Depends on libc and libdl only; built without sanitizers.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int fd, unsigned long request, ...);

static IoctlFunction g_realIoctl;

static IoctlFunction RealIoctl(void) {
  IoctlFunction f = __atomic_load_n(&g_realIoctl, __ATOMIC_ACQUIRE);
  if (f == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "ioctl");
    /* POSIX guarantees a data pointer from dlsym converts to a function pointer. */
    memcpy(&f, &symbol, sizeof f);
    __atomic_store_n(&g_realIoctl, f, __ATOMIC_RELEASE);
  }
  return f;
}

static int IsModemLineRequest(unsigned long request) {
  return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

static int AnswerModemLines(unsigned long request, void* argument) {
  if (request == TIOCMGET) {
    if (argument == NULL) {
      errno = EFAULT;
      return -1;
    }
    *(int*)argument = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
  }
  return 0;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);

  const IoctlFunction real = RealIoctl();
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(fd, request, argument);
  if (result != -1 || !IsModemLineRequest(request)) return result;
  const int failure = errno;
  if ((failure != ENOTTY && failure != EINVAL) || !isatty(fd)) {
    errno = failure;
    return result;
  }
  errno = failure;
  return AnswerModemLines(request, argument);
}
