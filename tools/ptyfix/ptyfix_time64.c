/*
 * The same wrappers for a 32-bit process built with 64-bit times, as Wine's 32-bit half on
 * Debian 12 is: its ioctl and stat calls reach libc under the time64 names, with the time64
 * layout of struct stat, so they are wrapped here under those names. Only in 32-bit builds.
 */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

#include "ptyfix.h"

int __ioctl_time64(int fd, unsigned long request, ...);
int __stat64_time64(const char* path, struct stat* info);

typedef int (*IoctlFunction)(int fd, unsigned long request, ...);
typedef int (*StatFunction)(const char* path, struct stat* info);

static IoctlFunction g_realIoctl;
static StatFunction g_realStat;

/* POSIX guarantees a data pointer from dlsym converts to a function pointer. */
static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

static IoctlFunction RealIoctl(void) {
  IoctlFunction f = __atomic_load_n(&g_realIoctl, __ATOMIC_ACQUIRE);
  if (f == NULL) {
    void* symbol = Next("__ioctl_time64");
    memcpy(&f, &symbol, sizeof f);
    __atomic_store_n(&g_realIoctl, f, __ATOMIC_RELEASE);
  }
  return f;
}

static StatFunction RealStat(void) {
  StatFunction f = __atomic_load_n(&g_realStat, __ATOMIC_ACQUIRE);
  if (f == NULL) {
    void* symbol = Next("__stat64_time64");
    memcpy(&f, &symbol, sizeof f);
    __atomic_store_n(&g_realStat, f, __ATOMIC_RELEASE);
  }
  return f;
}

int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  const IoctlFunction real = RealIoctl();
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return quorvel_ptyfix_after_ioctl(fd, request, argument, real(fd, request, argument));
}

int __stat64_time64(const char* path, struct stat* info) {
  const StatFunction real = RealStat();
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  const int result = real(path, info);
  if (!quorvel_ptyfix_may_be_dangling_com_link(path, result)) return result;
  const int failure = errno;
  if (lstat(path, info) == 0) return 0; /* __lstat64_time64 here */
  errno = failure;
  return result;
}
