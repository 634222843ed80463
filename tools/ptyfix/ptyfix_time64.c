/*
 * The same wrappers for a 32-bit process built with 64-bit times, as Wine's 32-bit half on
 * Debian 12 is: its ioctl and stat calls reach libc under the time64 names, with the time64
 * layout of struct stat, so they are wrapped here under those names. Only in 32-bit builds.
 */
#define _GNU_SOURCE
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#include <stdarg.h>
#include <sys/stat.h>

#include "ptyfix.h"

int __ioctl_time64(int fd, unsigned long request, ...);
int __stat64_time64(const char* path, struct stat* info);

typedef int (*StatFunction)(const char* path, struct stat* info);

static IoctlFunction g_realIoctl;
static StatFunction g_realStat;

static IoctlFunction RealIoctl(void) { NEXT_FUNCTION(IoctlFunction, g_realIoctl, "__ioctl_time64"); }
static StatFunction RealStat(void) { NEXT_FUNCTION(StatFunction, g_realStat, "__stat64_time64"); }

int __ioctl_time64(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  return quorvel_ptyfix_ioctl_through(RealIoctl(), fd, request, argument);
}

/* lstat is __lstat64_time64 here, of the same structure. */
int __stat64_time64(const char* path, struct stat* info) { STAT_SHOWING_COM_LINK(RealStat(), lstat, path, info); }
