// Loads the preload library into the test process and calls its ioctl directly.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

using IoctlFunction = int (*)(int, unsigned long, ...);

class PtyfixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_library = dlopen(QUORVEL_PTYFIX_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_library, nullptr) << dlerror();
    void* symbol = dlsym(m_library, "ioctl");
    ASSERT_NE(symbol, nullptr);
    std::memcpy(&m_ioctl, &symbol, sizeof m_ioctl);
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(m_master, 0);
    ASSERT_EQ(grantpt(m_master), 0);
    ASSERT_EQ(unlockpt(m_master), 0);
    m_slave = open(ptsname(m_master), O_RDWR | O_NOCTTY);
    ASSERT_GE(m_slave, 0);
  }
  void TearDown() override {
    if (m_slave >= 0) close(m_slave);
    if (m_master >= 0) close(m_master);
    if (m_library != nullptr) dlclose(m_library);
  }

  void* m_library = nullptr;
  IoctlFunction m_ioctl = nullptr;
  int m_master = -1;
  int m_slave = -1;
};

TEST_F(PtyfixTest, PtyReportsTheModemLinesOfRealHardware) {
  int plain = 0;
  ASSERT_EQ(ioctl(m_slave, TIOCMGET, &plain), -1) << "a pty has no modem lines of its own";
  int lines = 0;
  ASSERT_EQ(m_ioctl(m_slave, TIOCMGET, &lines), 0);
  EXPECT_EQ(lines, TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD);
  for (unsigned long request : {TIOCMSET, TIOCMBIS, TIOCMBIC}) {
    int bits = TIOCM_RTS;
    EXPECT_EQ(m_ioctl(m_slave, request, &bits), 0) << request;
  }
}

TEST_F(PtyfixTest, EverythingElsePassesThrough) {
  termios line {};
  EXPECT_EQ(m_ioctl(m_slave, TCGETS, &line), 0) << "a request the pty supports";
  int waiting = -1;
  EXPECT_EQ(m_ioctl(m_slave, FIONREAD, &waiting), 0);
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

}  // namespace
