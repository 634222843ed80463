// Loads the preload library into the test process and calls its functions directly.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>

#include "TempFolder.h"

namespace {

using quorvel::hostsupport::CTempFolder;

using IoctlFunction = int (*)(int, unsigned long, ...);
using OpenFunction = int (*)(const char*, int, ...);
using IsSerialLineFunction = int (*)(unsigned, unsigned);
using IsServerProgramFunction = int (*)(const char*);
using ClaimLineFunction = int (*)(int);

template <typename Function>
Function Lookup(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  Function f = nullptr;
  if (symbol != nullptr) std::memcpy(&f, &symbol, sizeof f);
  return f;
}

// A pseudo-terminal: its master side and a line opened on its slave as a serial port is opened
// (no controlling terminal). Both are closed with it.
class CPtyPair {
 public:
  CPtyPair() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
    m_line = open(ptsname(m_master), O_RDWR | O_NOCTTY);
  }
  ~CPtyPair() {
    CloseLine();
    if (m_master >= 0) close(m_master);
  }
  CPtyPair(const CPtyPair&) = delete;
  CPtyPair& operator=(const CPtyPair&) = delete;

  bool IsOpen() const { return m_master >= 0 && m_line >= 0; }
  int Master() const { return m_master; }
  int Line() const { return m_line; }
  void CloseLine() {
    if (m_line >= 0) close(m_line);
    m_line = -1;
  }

 private:
  int m_master = -1;
  int m_line = -1;
};

class PtyfixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_library = dlopen(QUORVEL_PTYFIX_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    m_ioctl = Lookup<IoctlFunction>(m_library, "ioctl");
    ASSERT_NE(m_ioctl, nullptr);
    ASSERT_TRUE(m_pty.IsOpen()) << std::strerror(errno);
  }
  void TearDown() override {
    if (m_library != nullptr) dlclose(m_library);
  }

  // Flushes the test's line twice and another line once through `flush`, and a file once.
  void CountsEachPurgeOfItsLine(const std::function<int(int, int)>& flush);

  void* m_library = nullptr;
  IoctlFunction m_ioctl = nullptr;
  CPtyPair m_pty;
};

TEST_F(PtyfixTest, PtyReportsTheModemLinesOfRealHardware) {
  int plain = 0;
  ASSERT_EQ(ioctl(m_pty.Line(), TIOCMGET, &plain), -1) << "a pty has no modem lines of its own";
  int lines = 0;
  ASSERT_EQ(m_ioctl(m_pty.Line(), TIOCMGET, &lines), 0);
  EXPECT_EQ(lines, TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD);
  for (unsigned long request : {TIOCMSET, TIOCMBIS, TIOCMBIC}) {
    int bits = TIOCM_RTS;
    EXPECT_EQ(m_ioctl(m_pty.Line(), request, &bits), 0) << request;
  }
}

// RTS and DTR as set stay with the line, for the next opener too (as a device keeps them);
// CTS, DSR and CD stay on; another line keeps its own.
TEST_F(PtyfixTest, EachLineKeepsItsRtsAndDtrAsSetBetweenOpeners) {
  constexpr int kInputs = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
  const struct {
    unsigned long request;
    int bits;
    int outputs;
  } cases[] = {{TIOCMBIC, TIOCM_RTS, TIOCM_DTR},
               {TIOCMBIC, TIOCM_DTR, 0},
               {TIOCMBIS, TIOCM_RTS, TIOCM_RTS},
               {TIOCMSET, TIOCM_DTR | TIOCM_CTS, TIOCM_DTR},
               {TIOCMBIS, TIOCM_RTS | TIOCM_DTR, TIOCM_RTS | TIOCM_DTR}};
  for (const auto& c : cases) {
    int bits = c.bits;
    ASSERT_EQ(m_ioctl(m_pty.Line(), c.request, &bits), 0) << c.request;
    const int next = open(ptsname(m_pty.Master()), O_RDWR | O_NOCTTY);
    ASSERT_GE(next, 0);
    int lines = 0;
    EXPECT_EQ(m_ioctl(next, TIOCMGET, &lines), 0);
    EXPECT_EQ(lines, c.outputs | kInputs) << "after request " << c.request << " with " << c.bits;
    close(next);
  }
  int bits = TIOCM_RTS;
  ASSERT_EQ(m_ioctl(m_pty.Line(), TIOCMBIC, &bits), 0);
  const CPtyPair other;
  ASSERT_TRUE(other.IsOpen()) << std::strerror(errno);
  int lines = 0;
  EXPECT_EQ(m_ioctl(other.Line(), TIOCMGET, &lines), 0);
  EXPECT_EQ(lines, TIOCM_RTS | TIOCM_DTR | kInputs) << "another line took this line's state";
}

TEST_F(PtyfixTest, EverythingElsePassesThrough) {
  termios line {};
  EXPECT_EQ(m_ioctl(m_pty.Line(), TCGETS, &line), 0) << "a request the pty supports";
  int waiting = -1;
  EXPECT_EQ(m_ioctl(m_pty.Line(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0);

  char path[] = "/tmp/quorvel-ptyfix-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  int lines = 0;
  errno = 0;
  EXPECT_EQ(m_ioctl(file, TIOCMGET, &lines), -1) << "not a terminal: the failure stands";
  EXPECT_EQ(errno, ENOTTY);
  close(file);
  errno = 0;
  EXPECT_EQ(m_ioctl(-1, TIOCMGET, &lines), -1);
  EXPECT_EQ(errno, EBADF);
}

// The kernel's struct termios2 (the C library's termios.h has no such structure): the kernel's
// struct termios, then the two speeds.
struct Termios2 {
  tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
  cc_t c_line;
  cc_t c_cc[19];
  speed_t c_ispeed, c_ospeed;
};
constexpr unsigned long kGetSettings2 = _IOR('T', 0x2A, Termios2);
constexpr unsigned long kSetSettings2 = _IOW('T', 0x2B, Termios2);
constexpr unsigned long kSetSettingsDrained2 = _IOW('T', 0x2C, Termios2);
constexpr tcflag_t kBaudOther = 0010000;  // BOTHER: the speed is in c_ospeed / c_ispeed
constexpr unsigned kInputSpeedShift = 16;  // IBSHIFT

// A system that refuses every termios2 request as qemu's user-mode emulation does (ENOTTY), or
// with the errno set here, and passes every other request on.
int g_termios2Refusal = ENOTTY;
int RefusingTermios2(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (_IOC_TYPE(request) == 'T' && _IOC_NR(request) >= 0x2A && _IOC_NR(request) <= 0x2D) {
    errno = g_termios2Refusal;
    return -1;
  }
  return ioctl(fd, request, argument);
}

// Where termios2 is refused, a line's settings still read and write through it: speeds as
// the standard codes carry them, a speed without a code refused as the kernel refuses it, and
// any other failure left as it was.
TEST_F(PtyfixTest, LineSettingsGoThroughTermios2WhereTheSystemRefusesIt) {
  using ThroughFunction = int (*)(IoctlFunction, int, unsigned long, void*);
  const auto through = Lookup<ThroughFunction>(m_library, "quorvel_ptyfix_ioctl_through");
  ASSERT_NE(through, nullptr);
  termios plain {};
  ASSERT_EQ(tcgetattr(m_pty.Line(), &plain), 0);
  cfsetspeed(&plain, B115200);
  ASSERT_EQ(tcsetattr(m_pty.Line(), TCSANOW, &plain), 0);

  Termios2 line {};
  ASSERT_EQ(through(RefusingTermios2, m_pty.Line(), kGetSettings2, &line), 0) << std::strerror(errno);
  EXPECT_EQ(line.c_ospeed, 115200u);
  EXPECT_EQ(line.c_ispeed, 115200u);
  EXPECT_EQ(line.c_cflag, plain.c_cflag);
  EXPECT_EQ(line.c_lflag, plain.c_lflag);
  EXPECT_EQ(line.c_cc[VSTOP], plain.c_cc[VSTOP]);

  const struct {
    unsigned long request;
    speed_t baud;
    speed_t code;  // 0: refused with EINVAL, the line's speed unchanged
  } cases[] = {{kSetSettings2, 9600, B9600}, {kSetSettingsDrained2, 4000000, B4000000}, {kSetSettings2, 12345, 0}};
  speed_t expected = B115200;
  for (const auto& c : cases) {
    Termios2 wanted = line;
    wanted.c_cflag = (wanted.c_cflag & ~(CBAUD | (CBAUD << kInputSpeedShift))) | kBaudOther |
                     (kBaudOther << kInputSpeedShift);
    wanted.c_ospeed = wanted.c_ispeed = c.baud;
    errno = 0;
    EXPECT_EQ(through(RefusingTermios2, m_pty.Line(), c.request, &wanted), c.code != 0 ? 0 : -1) << c.baud;
    if (c.code == 0) EXPECT_EQ(errno, EINVAL) << c.baud;
    if (c.code != 0) expected = c.code;
    ASSERT_EQ(tcgetattr(m_pty.Line(), &plain), 0);
    EXPECT_EQ(cfgetospeed(&plain), expected) << c.baud;
    EXPECT_EQ(cfgetispeed(&plain), expected) << c.baud;
    Termios2 read {};
    ASSERT_EQ(through(RefusingTermios2, m_pty.Line(), kGetSettings2, &read), 0);
    if (c.code != 0) EXPECT_EQ(read.c_ospeed, c.baud);
  }

  g_termios2Refusal = EIO;
  errno = 0;
  EXPECT_EQ(through(RefusingTermios2, m_pty.Line(), kGetSettings2, &line), -1) << "another failure stands";
  EXPECT_EQ(errno, EIO);
  g_termios2Refusal = ENOTTY;
  char path[] = "/tmp/quorvel-ptyfix-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  errno = 0;
  EXPECT_EQ(through(RefusingTermios2, file, kGetSettings2, &line), -1) << "not a terminal: the failure stands";
  EXPECT_EQ(errno, ENOTTY);
  close(file);
  Termios2 direct {};
  EXPECT_EQ(m_ioctl(m_pty.Line(), kGetSettings2, &direct), 0) << "a system that answers termios2 is asked only";
}

// Which terminals count as serial lines, by device number.
TEST_F(PtyfixTest, SerialLinesAreTerminalsOtherThanConsolesAndTheControllingTty) {
  const auto isSerialLine = Lookup<IsSerialLineFunction>(m_library, "quorvel_ptyfix_is_serial_line");
  ASSERT_NE(isSerialLine, nullptr);
  const struct {
    unsigned major, minor;
    int serial;
    const char* what;
  } cases[] = {{136, 0, 1, "/dev/pts/0"},   {143, 1048575, 1, "the last pty slave"},
               {4, 64, 1, "/dev/ttyS0"},    {188, 0, 1, "/dev/ttyUSB0"},
               {166, 0, 1, "/dev/ttyACM0"}, {5, 0, 0, "/dev/tty"},
               {5, 1, 0, "/dev/console"},   {5, 2, 0, "/dev/ptmx"},
               {4, 0, 0, "/dev/tty0"},      {4, 63, 0, "/dev/tty63"}};
  for (const auto& c : cases) EXPECT_EQ(isSerialLine(c.major, c.minor), c.serial) << c.what;
}

TEST_F(PtyfixTest, OnlyTheWineServerTakesLocks) {
  const auto isServer = Lookup<IsServerProgramFunction>(m_library, "quorvel_ptyfix_is_server_program");
  ASSERT_NE(isServer, nullptr);
  const struct {
    const char* path;
    int server;
  } cases[] = {{"/usr/lib/wine/wineserver64", 1}, {"/usr/bin/wineserver", 1},       {"wineserver", 1},
               {"/usr/lib/wine/wine64", 0},       {"/b/host/tools/quorvel-module-sim", 0},
               {"/opt/wineserver/wine64", 0},     {"", 0},                          {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(isServer(c.path), c.server) << (c.path ? c.path : "(null)");
}

// Two opens of the same pty slave are two open file descriptions, as two CreateFile calls
// give in the server: the second cannot claim the line until the first is closed.
TEST_F(PtyfixTest, ASerialLineIsClaimedByOneOpenAtATime) {
  const auto claim = Lookup<ClaimLineFunction>(m_library, "quorvel_ptyfix_claim_line");
  ASSERT_NE(claim, nullptr);
  const int second = open(ptsname(m_pty.Master()), O_RDWR | O_NOCTTY);
  ASSERT_GE(second, 0);
  EXPECT_EQ(claim(m_pty.Line()), 0);
  EXPECT_EQ(claim(second), -1) << "the line is held";
  const int copy = dup(m_pty.Line());
  m_pty.CloseLine();
  EXPECT_EQ(claim(second), -1) << "a copy of the holder's descriptor still holds it";
  close(copy);
  EXPECT_EQ(claim(second), 0) << "released with the last descriptor";
  close(second);
}

TEST_F(PtyfixTest, OtherFilesAreNeverLocked) {
  const auto claim = Lookup<ClaimLineFunction>(m_library, "quorvel_ptyfix_claim_line");
  ASSERT_NE(claim, nullptr);
  char path[] = "/tmp/quorvel-ptyfix-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const int again = open(path, O_RDWR);
  unlink(path);
  ASSERT_GE(again, 0);
  EXPECT_EQ(claim(file), 0);
  EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0) << "a plain file got a lock";
  EXPECT_EQ(claim(m_pty.Master()), 0);
  EXPECT_EQ(claim(-1), 0) << "nothing to claim";
  close(again);
  close(file);
}

// This test program is not the server: its opens through the library stay plain, as the
// simulator's do (it inherits LD_PRELOAD).
TEST_F(PtyfixTest, OpensOutsideTheServerAreUntouched) {
  for (const char* name : {"open", "open64"}) {
    const auto libraryOpen = Lookup<OpenFunction>(m_library, name);
    ASSERT_NE(libraryOpen, nullptr) << name;
    const int first = libraryOpen(ptsname(m_pty.Master()), O_RDWR | O_NOCTTY);
    const int second = libraryOpen(ptsname(m_pty.Master()), O_RDWR | O_NOCTTY);
    EXPECT_GE(first, 0) << name;
    EXPECT_GE(second, 0) << name;
    EXPECT_EQ(flock(first, LOCK_EX | LOCK_NB), 0) << name << ": the library left a lock behind";
    if (second >= 0) close(second);
    if (first >= 0) close(first);
  }
}

TEST_F(PtyfixTest, RecognisesTheComPortsOfAPrefix) {
  using IsComPathFunction = int (*)(const char*);
  const auto isCom = Lookup<IsComPathFunction>(m_library, "quorvel_ptyfix_is_com_device_path");
  ASSERT_NE(isCom, nullptr);
  const struct {
    const char* path;
    int expected;
  } cases[] = {{"/p/wineprefix/dosdevices/com1", 1},   {"/p/wineprefix/dosdevices/com9", 1},
               {"/p/wineprefix/dosdevices/com256", 1}, {"/a/dosdevices/com5/../dosdevices/com3", 1},
               {"/p/wineprefix/dosdevices/com0", 0},   {"/p/wineprefix/dosdevices/com257", 0},
               {"/p/wineprefix/dosdevices/com", 0},    {"/p/wineprefix/dosdevices/com5/x", 0},
               {"/p/wineprefix/dosdevices/lpt1", 0},   {"/p/wineprefix/dosdevices/c:", 0},
               {"/p/serial/com5", 0},                  {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(isCom(c.path), c.expected) << (c.path ? c.path : "null");
}

// Wine looks for a COM port's device with stat(): a port whose link leads nowhere must look
// like the link (so that opening it fails), not be missing (Wine would open a fallback device).
TEST_F(PtyfixTest, ComPortLinkLeadingNowhereIsReportedAsTheLink) {
  using StatFunction = int (*)(const char*, struct stat*);
  const CTempFolder folder("ptyfix");
  ASSERT_TRUE(folder.IsMade());
  const std::string root = folder.Path();
  ASSERT_EQ(mkdir((root + "/dosdevices").c_str(), 0755), 0);
  const std::string dangling = root + "/dosdevices/com5";
  const std::string attached = root + "/dosdevices/com6";
  const std::string other = root + "/dosdevices/lpt1";
  ASSERT_EQ(symlink((root + "/ttyUSB0").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(symlink(ptsname(m_pty.Master()), attached.c_str()), 0);
  ASSERT_EQ(symlink((root + "/gone").c_str(), other.c_str()), 0);

  for (const char* name : {"stat", "stat64"}) {
    const auto libraryStat = Lookup<StatFunction>(m_library, name);
    ASSERT_NE(libraryStat, nullptr) << name;
    struct stat info {};
    EXPECT_EQ(libraryStat(dangling.c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << name;
    EXPECT_EQ(libraryStat(attached.c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << name << ": an attached port is its device";
    errno = 0;
    EXPECT_EQ(libraryStat(other.c_str(), &info), -1) << name << ": only COM ports are answered for";
    EXPECT_EQ(errno, ENOENT) << name;
    errno = 0;
    EXPECT_EQ(libraryStat((root + "/dosdevices/com7").c_str(), &info), -1) << name << ": no link, no port";
    EXPECT_EQ(errno, ENOENT) << name;
  }
  // The device comes back under the same name: the port is its device again.
  ASSERT_EQ(symlink(ptsname(m_pty.Master()), (root + "/ttyUSB0").c_str()), 0);
  const auto libraryStat = Lookup<StatFunction>(m_library, "stat");
  struct stat info {};
  EXPECT_EQ(libraryStat(dangling.c_str(), &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// Each purge of a line adds one to that line's count, a file under the serial directory whose
// size is the count; another line keeps its own, and the flush itself happens. A purge comes as
// tcflush (Wine 8) or as the TCFLSH ioctl (Wine 10): each way counts, once.
TEST_F(PtyfixTest, PurgesAreCountedPerLine) {
  using FlushFunction = int (*)(int, int);
  const auto tcflushWrapper = Lookup<FlushFunction>(m_library, "tcflush");
  ASSERT_NE(tcflushWrapper, nullptr);
  const IoctlFunction ioctlWrapper = m_ioctl;
  struct Way {
    const char* name;
    std::function<int(int, int)> flush;
  };
  const Way ways[] = {
      {"tcflush", [&](int fd, int queue) { return tcflushWrapper(fd, queue); }},
      {"ioctl TCFLSH", [&](int fd, int queue) { return ioctlWrapper(fd, TCFLSH, queue); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    CountsEachPurgeOfItsLine(way.flush);
  }
}

void PtyfixTest::CountsEachPurgeOfItsLine(const std::function<int(int, int)>& flush) {
  const CTempFolder folder("purges");
  ASSERT_TRUE(folder.IsMade());
  const char* dir = folder.Path().c_str();
  const char* previous = getenv("QUORVEL_SERIAL_DIR");
  const std::string kept = previous != nullptr ? previous : "";
  setenv("QUORVEL_SERIAL_DIR", dir, 1);
  const auto countOf = [&](int fd) -> long {
    char line[256] = {};
    if (ttyname_r(fd, line, sizeof line) != 0) return -2;
    std::string name = line + std::strlen("/dev/");
    for (char& c : name) c = c == '/' ? '-' : c;
    struct stat info {};
    const std::string path = std::string(dir) + "/purges/" + name;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
  };
  ASSERT_EQ(write(m_pty.Master(), "abc", 3), 3);
  EXPECT_EQ(countOf(m_pty.Line()), 0);
  EXPECT_EQ(flush(m_pty.Line(), TCIOFLUSH), 0);
  EXPECT_EQ(flush(m_pty.Line(), TCIFLUSH), 0);
  EXPECT_EQ(countOf(m_pty.Line()), 2);
  int waiting = -1;
  EXPECT_EQ(ioctl(m_pty.Line(), FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0) << "the purge itself did not happen";

  const CPtyPair other;
  ASSERT_TRUE(other.IsOpen()) << std::strerror(errno);
  EXPECT_EQ(flush(other.Line(), TCIOFLUSH), 0);
  EXPECT_EQ(countOf(other.Line()), 1);
  EXPECT_EQ(countOf(m_pty.Line()), 2);

  char path[] = "/tmp/quorvel-ptyfix-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  errno = 0;
  EXPECT_EQ(flush(file, TCIOFLUSH), -1) << "not a terminal: nothing counted, the failure stands";
  EXPECT_EQ(errno, ENOTTY);
  close(file);

  if (previous != nullptr) {
    setenv("QUORVEL_SERIAL_DIR", kept.c_str(), 1);
  } else {
    unsetenv("QUORVEL_SERIAL_DIR");
  }
}

}  // namespace
