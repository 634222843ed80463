/* What the preload library's wrappers share (ptyfix.c, and ptyfix_time64.c in 32-bit builds). */
#ifndef QUORVEL_PTYFIX_H
#define QUORVEL_PTYFIX_H

#include <dlfcn.h>
#include <errno.h>
#include <string.h>

typedef int (*IoctlFunction)(int fd, unsigned long request, ...);

/* The body of a function returning the next definition of `name` (the real libc function),
 * looked up once. POSIX guarantees a data pointer from dlsym converts to a function pointer. */
#define NEXT_FUNCTION(type, cache, name)                      \
  type f = __atomic_load_n(&(cache), __ATOMIC_ACQUIRE);       \
  if (f == NULL) {                                            \
    void* symbol = dlsym(RTLD_NEXT, name);                    \
    memcpy(&f, &symbol, sizeof f);                            \
    __atomic_store_n(&(cache), f, __ATOMIC_RELEASE);          \
  }                                                           \
  return f

/* The real ioctl (NULL: not found), with a terminal's failed modem-line request answered as
 * hardware would. */
int quorvel_ptyfix_ioctl_through(IoctlFunction real, int fd, unsigned long request, void* argument);

/* 1 for the termios2 requests (TCGETS2, TCSETS2, TCSETSW2, TCSETSF2). */
int quorvel_ptyfix_is_termios2_request(unsigned long request);
/* After `real` refused a termios2 request with errno set (termios2.c): where the refusal is
 * ENOTTY on a terminal, the request answered through the plain termios one; otherwise -1 with
 * errno as it was. */
int quorvel_ptyfix_termios2_after_refusal(IoctlFunction real, int fd, unsigned long request, void* argument);

/* 1 when a failed stat() of path may be a COM port's link that leads nowhere: the caller then
 * reports the link itself (lstat), so that Wine opens the path and fails. */
int quorvel_ptyfix_may_be_dangling_com_link(const char* path, int result);

/* The body of a stat wrapper: the real stat, or for a COM port's link that leads nowhere the
 * link itself, through the lstat of the same structure. A macro, as each stat has its own. */
#define STAT_SHOWING_COM_LINK(real, lstatOfSameStructure, path, info)        \
  if ((real) == NULL) {                                                      \
    errno = ENOSYS;                                                          \
    return -1;                                                               \
  }                                                                          \
  const int result = (real)(path, info);                                     \
  if (!quorvel_ptyfix_may_be_dangling_com_link(path, result)) return result; \
  const int failure = errno;                                                 \
  if (lstatOfSameStructure(path, info) == 0) return 0;                       \
  errno = failure;                                                           \
  return result

#endif
