/*
 * libquorvel-ptyfix.so: an LD_PRELOAD library that makes a pseudo-terminal's modem lines
 * look like those of a real serial device.
 *
 * Wine polls a serial line's modem status (TIOCMGET) while a WaitCommEvent is pending. A pty
 * has no modem lines, so that ioctl fails with ENOTTY and every wait completes at once, over
 * and over. Here, only when the real ioctl fails with ENOTTY or EINVAL on a terminal, the
 * modem-line requests are answered as a device would: TIOCMSET/TIOCMBIS/TIOCMBIC set RTS and
 * DTR, which the line keeps (between openers too, as a device does), and TIOCMGET answers them
 * with CTS, DSR and CD on; everything else is passed through untouched.
 *
 * Wine's server opens a serial device for every CreateFile of a COM port and checks no sharing
 * for character devices, so a second exclusive open of a held port succeeds where Windows
 * refuses it. Inside the wineserver process only, every successful open of a serial line
 * (a terminal other than the controlling tty, the consoles and the pty multiplexer) takes
 * flock(LOCK_EX|LOCK_NB) on its open file description; when another open holds it, the new
 * descriptor is closed and the open fails with EACCES, which Wine turns into the Windows
 * answer for a held port, ERROR_ACCESS_DENIED. The lock goes with the open file description
 * (the server's descriptor and the copies its clients receive), so it ends with the last
 * handle. Every other process, such as the simulator, which inherits LD_PRELOAD, opens as usual.
 *
 * A COM port whose link leads nowhere (a device path that does not exist, an adapter pulled
 * out, a pty that has gone) must not open. Wine looks for the device behind "COMn" with
 * stat() on <prefix>/dosdevices/comn; when that fails it falls back to the mount manager's
 * own device of that name, which opens but answers every serial request with "invalid
 * function". So stat() of a dosdevices/comN that is a link leading nowhere answers as the
 * link itself: Wine then opens the path, which fails as for a port that is not there
 * (ERROR_FILE_NOT_FOUND). Once the device is back under the same name it opens again.
 *
 * Where the system refuses the termios2 requests with which Wine reads and writes a line's
 * settings (qemu's user-mode emulation of Wine's 32-bit half does), they are answered through
 * the plain termios requests (termios2.c).
 *
 * Each purge of a serial line's queues is counted per line, where tests can read it: a
 * pseudo-terminal shows no sign of a purge, and the program purges before every write. Wine's
 * PurgeComm flushes the queues with tcflush (Wine 8) or with the TCFLSH ioctl itself (Wine 10),
 * so both are counted, once each: the ioctl a tcflush makes on its way is not counted again.
 * With QUORVEL_SERIAL_DIR set, every such flush on a terminal appends one byte to
 * $QUORVEL_SERIAL_DIR/purges/<line>, the line's name under /dev
 * with '/' as '-' ("pts-7"): the file's size is the count.
 *
 * Depends on libc and libdl only; built without sanitizers, for both halves of Wine: 64-bit in
 * the host tree, 32-bit (for Wine's 32-bit half) in the linux32 tree.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include "ptyfix.h"

typedef int (*OpenFunction)(const char* path, int flags, ...);
typedef int (*OpenAtFunction)(int dirFd, const char* path, int flags, ...);
typedef int (*StatFunction)(const char* path, struct stat* info);
typedef int (*FlushFunction)(int fd, int queue);
typedef int (*Stat64Function)(const char* path, struct stat64* info);

static IoctlFunction g_realIoctl;
static OpenFunction g_realOpen;
static OpenFunction g_realOpen64;
static OpenAtFunction g_realOpenAt;
static OpenAtFunction g_realOpenAt64;
static StatFunction g_realStat;
static Stat64Function g_realStat64;
static FlushFunction g_realTcflush;

static IoctlFunction RealIoctl(void) { NEXT_FUNCTION(IoctlFunction, g_realIoctl, "ioctl"); }
static OpenFunction RealOpen(void) { NEXT_FUNCTION(OpenFunction, g_realOpen, "open"); }
static OpenFunction RealOpen64(void) { NEXT_FUNCTION(OpenFunction, g_realOpen64, "open64"); }
static OpenAtFunction RealOpenAt(void) { NEXT_FUNCTION(OpenAtFunction, g_realOpenAt, "openat"); }
static OpenAtFunction RealOpenAt64(void) { NEXT_FUNCTION(OpenAtFunction, g_realOpenAt64, "openat64"); }
static StatFunction RealStat(void) { NEXT_FUNCTION(StatFunction, g_realStat, "stat"); }
static Stat64Function RealStat64(void) { NEXT_FUNCTION(Stat64Function, g_realStat64, "stat64"); }
static FlushFunction RealTcflush(void) { NEXT_FUNCTION(FlushFunction, g_realTcflush, "tcflush"); }

static int IsModemLineRequest(unsigned long request) {
  return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

/* The RTS and DTR state set on each line, as a serial device keeps it between openers: by the
 * line's device number, for this process's life. A line not yet set has both on. */
enum { REMEMBERED_LINES = 64, OUTPUT_LINES = TIOCM_DTR | TIOCM_RTS };

static struct {
  dev_t line;
  int bits; /* TIOCM_DTR and TIOCM_RTS as last set */
  int used;
} g_lines[REMEMBERED_LINES];
static pthread_mutex_t g_linesLock = PTHREAD_MUTEX_INITIALIZER;

/* The line's entry, made on first use (the oldest is reused when all are taken); with the lock. */
static int LineSlot(dev_t line) {
  static int next;
  for (int i = 0; i < REMEMBERED_LINES; ++i) {
    if (g_lines[i].used && g_lines[i].line == line) return i;
  }
  const int slot = next;
  next = (next + 1) % REMEMBERED_LINES;
  g_lines[slot].line = line;
  g_lines[slot].bits = OUTPUT_LINES;
  g_lines[slot].used = 1;
  return slot;
}

/* TIOCMGET answers the remembered RTS and DTR, with CTS, DSR and CD on; the setting requests
 * change the remembered state. */
static int AnswerModemLines(int fd, unsigned long request, void* argument) {
  if (argument == NULL) {
    errno = EFAULT;
    return -1;
  }
  struct stat info;
  const dev_t line = fstat(fd, &info) == 0 ? info.st_rdev : 0;
  int* value = (int*)argument;
  pthread_mutex_lock(&g_linesLock);
  const int slot = LineSlot(line);
  if (request == TIOCMGET) {
    *value = g_lines[slot].bits | TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
  } else if (request == TIOCMSET) {
    g_lines[slot].bits = *value & OUTPUT_LINES;
  } else if (request == TIOCMBIS) {
    g_lines[slot].bits |= *value & OUTPUT_LINES;
  } else {
    g_lines[slot].bits &= ~(*value & OUTPUT_LINES);
  }
  pthread_mutex_unlock(&g_linesLock);
  return 0;
}

static void CountPurge(int fd);

/* Set while this thread is inside the tcflush wrapper, which counts that purge itself. */
static __thread int t_inTcflush;

int quorvel_ptyfix_ioctl_through(IoctlFunction real, int fd, unsigned long request, void* argument) {
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  if (request == TCFLSH && !t_inTcflush) {
    const int savedErrno = errno;
    CountPurge(fd);
    errno = savedErrno;
  }
  const int result = real(fd, request, argument);
  if (result != -1) return result;
  if (quorvel_ptyfix_is_termios2_request(request)) return quorvel_ptyfix_termios2_after_refusal(real, fd, request, argument);
  if (!IsModemLineRequest(request)) return result;
  const int failure = errno;
  if ((failure != ENOTTY && failure != EINVAL) || !isatty(fd)) {
    errno = failure;
    return result;
  }
  errno = failure;
  return AnswerModemLines(fd, request, argument);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  return quorvel_ptyfix_ioctl_through(RealIoctl(), fd, request, argument);
}

/* ---- Exclusive serial lines in the wineserver ---- */

/* Device numbers of terminals that are not serial lines: /dev/tty, /dev/console and
 * /dev/ptmx (major 5), and the virtual consoles tty0..tty63 (major 4 below minor 64). */
enum { TTYAUX_MAJOR = 5, TTY_MAJOR = 4, FIRST_SERIAL_MINOR_OF_TTY_MAJOR = 64 };

int quorvel_ptyfix_is_serial_line(unsigned deviceMajor, unsigned deviceMinor) {
  if (deviceMajor == TTYAUX_MAJOR) return 0;
  if (deviceMajor == TTY_MAJOR && deviceMinor < FIRST_SERIAL_MINOR_OF_TTY_MAJOR) return 0;
  return 1;
}

int quorvel_ptyfix_is_server_program(const char* executablePath) {
  if (executablePath == NULL) return 0;
  const char* slash = strrchr(executablePath, '/');
  const char* name = slash != NULL ? slash + 1 : executablePath;
  return strncmp(name, "wineserver", strlen("wineserver")) == 0;
}

int quorvel_ptyfix_claim_line(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !isatty(fd)) return 0;
  if (!quorvel_ptyfix_is_serial_line(major(info.st_rdev), minor(info.st_rdev))) return 0;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  /* Anything but "held elsewhere" (a device without lock support) leaves the open alone. */
  return errno == EWOULDBLOCK ? -1 : 0;
}

/* 1 in the wineserver, 0 elsewhere; decided once from /proc/self/exe (readlink, no open). */
static int g_inServer = -1;

static int InServer(void) {
  int known = __atomic_load_n(&g_inServer, __ATOMIC_ACQUIRE);
  if (known < 0) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    known = quorvel_ptyfix_is_server_program(path);
    __atomic_store_n(&g_inServer, known, __ATOMIC_RELEASE);
  }
  return known;
}

/* Applied to the result of every open: a serial line another open holds is refused. */
static int ClaimIfServer(int fd) {
  if (fd < 0 || !InServer()) return fd;
  const int savedErrno = errno;
  if (quorvel_ptyfix_claim_line(fd) == 0) {
    errno = savedErrno;
    return fd;
  }
  close(fd);
  errno = EACCES;
  return -1;
}

static int TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

#define MODE_ARGUMENT(flags, mode)      \
  mode_t mode = 0;                      \
  if (TakesMode(flags)) {               \
    va_list rest;                       \
    va_start(rest, flags);              \
    mode = (mode_t)va_arg(rest, int);   \
    va_end(rest);                       \
  }

static int Unavailable(void) {
  errno = ENOSYS;
  return -1;
}

int open(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  const OpenFunction real = RealOpen();
  return real == NULL ? Unavailable() : ClaimIfServer(real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  const OpenFunction real = RealOpen64();
  return real == NULL ? Unavailable() : ClaimIfServer(real(path, flags, mode));
}

int openat(int dirFd, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  const OpenAtFunction real = RealOpenAt();
  return real == NULL ? Unavailable() : ClaimIfServer(real(dirFd, path, flags, mode));
}

int openat64(int dirFd, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  const OpenAtFunction real = RealOpenAt64();
  return real == NULL ? Unavailable() : ClaimIfServer(real(dirFd, path, flags, mode));
}

/* ---- COM ports that lead nowhere stay absent ---- */

/* 1 when path names a COM port of a Wine prefix: ".../dosdevices/com<1..256>". */
int quorvel_ptyfix_is_com_device_path(const char* path) {
  static const char kDir[] = "/dosdevices/com";
  if (path == NULL) return 0;
  const char* name = strstr(path, kDir);
  if (name == NULL) return 0;
  while (strstr(name + 1, kDir) != NULL) name = strstr(name + 1, kDir);
  const char* digits = name + sizeof kDir - 1;
  if (*digits < '1' || *digits > '9') return 0;
  int number = 0;
  for (; *digits >= '0' && *digits <= '9'; ++digits) {
    number = number * 10 + (*digits - '0');
    if (number > 256) return 0;
  }
  return *digits == '\0';
}

/* After a failed stat(): a COM port's link that exists but leads nowhere is to be reported as
 * the link itself, so that Wine opens the path (and fails) instead of its fallback device. */
int quorvel_ptyfix_may_be_dangling_com_link(const char* path, int result) {
  return result != 0 && errno == ENOENT && quorvel_ptyfix_is_com_device_path(path);
}

int stat(const char* path, struct stat* info) { STAT_SHOWING_COM_LINK(RealStat(), lstat, path, info); }

/* A 32-bit process's large-file stat: its own structure, so its own lstat. */
int stat64(const char* path, struct stat64* info) { STAT_SHOWING_COM_LINK(RealStat64(), lstat64, path, info); }

/* ---- Purges counted per line ---- */

/* "$QUORVEL_SERIAL_DIR/purges/pts-7" for /dev/pts/7 into `path`; 0 when there is no such
 * place (no directory set, not a terminal, a name too long). */
int quorvel_ptyfix_purge_count_path(const char* serialDir, const char* lineName, char* path, size_t size) {
  static const char kDevPrefix[] = "/dev/";
  if (serialDir == NULL || *serialDir == '\0' || lineName == NULL) return 0;
  if (strncmp(lineName, kDevPrefix, sizeof kDevPrefix - 1) != 0) return 0;
  const char* name = lineName + sizeof kDevPrefix - 1;
  const size_t dirLength = strlen(serialDir);
  static const char kSubdir[] = "/purges/";
  const size_t needed = dirLength + sizeof kSubdir - 1 + strlen(name) + 1;
  if (needed > size) return 0;
  memcpy(path, serialDir, dirLength);
  memcpy(path + dirLength, kSubdir, sizeof kSubdir - 1);
  char* out = path + dirLength + sizeof kSubdir - 1;
  for (; *name != '\0'; ++name) *out++ = *name == '/' ? '-' : *name;
  *out = '\0';
  return 1;
}

static void CountPurge(int fd) {
  char lineName[256];
  char path[4096];
  if (!isatty(fd) || ttyname_r(fd, lineName, sizeof lineName) != 0) return;
  if (!quorvel_ptyfix_purge_count_path(getenv("QUORVEL_SERIAL_DIR"), lineName, path, sizeof path)) return;
  char* slash = strrchr(path, '/');
  *slash = '\0';
  mkdir(path, 0755); /* there already, as a rule */
  *slash = '/';
  const int out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return;
  if (write(out, "p", 1) != 1) { /* a count that cannot be kept is only a test's loss */
  }
  close(out);
}

int tcflush(int fd, int queue) {
  const FlushFunction real = RealTcflush();
  if (real == NULL) return Unavailable();
  const int savedErrno = errno;
  CountPurge(fd);
  errno = savedErrno;
  /* A libc whose tcflush calls ioctl through its exported name reaches the wrapper above. */
  t_inTcflush = 1;
  const int result = real(fd, queue);
  t_inTcflush = 0;
  return result;
}
