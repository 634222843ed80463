/*
 * Checks the links that stand for COM ports: a symbolic link comN in a serial directory leads to a
 * device, or to a placeholder directory when nothing is attached. The tests put links in place,
 * call the attach, detach, init and query functions, and look at the status and target that
 * result. One test runs the command-line tool through the same life of a port, and the last checks
 * which serial directory is chosen. Ordinary files play the devices, so no serial hardware is
 * needed.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "PortLink.h"
#include "TempFolder.h"

namespace quorvel::ports {
namespace {

// Gives each test a folder of its own with two device files. The serial directory inside it is
// only named here, not created: a test that needs it first makes it itself, or leaves that to
// RawLink or the functions under test.
class PortLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running. Going on with an empty root would
    // make paths such as /deviceA, outside any temporary folder.
    ASSERT_TRUE(m_folder.IsMade());
    m_deviceA = MakeFile("deviceA");
    m_deviceB = MakeFile("deviceB");
  }

  std::string MakeFile(const std::string& name) {
    const std::string path = m_root + "/" + name;
    std::ofstream(path) << "x";
    return path;
  }

  // Puts a raw link comN -> target in place, bypassing the functions under test.
  void RawLink(int com, const std::string& target) {
    // With -n an existing link to a directory, such as the placeholder, is replaced; without it ln
    // would follow that link and create the new one inside the directory. With -f an existing link
    // is no error.
    ASSERT_EQ(system(("mkdir -p '" + m_dir + "' && ln -sfn '" + target + "' '" + PortLinkPath(m_dir, com) + "'").c_str()),
              0);
  }

  bool IsDirectory(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a directory counts as a directory too.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  // Members are initialised in the order they are declared, so the folder must stay before the two
  // paths taken from it. Its destructor removes everything the test made.
  const hostsupport::CTempFolder m_folder{"portlink"};
  const std::string m_root = m_folder.Path();
  const std::string m_dir = m_folder.PathOf("serial");
  std::string m_deviceA, m_deviceB;
};

TEST_F(PortLinkTest, StatusFollowsWhereTheLinkLeads) {
  ASSERT_EQ(mkdir(m_dir.c_str(), 0777), 0);
  // The placeholder's target is relative to the folder that holds the link, so this directory must
  // exist there or port 2 would count as dangling.
  ASSERT_EQ(mkdir(PlaceholderPath(m_dir).c_str(), 0777), 0);
  EXPECT_EQ(QueryPortLink(m_dir, 1).status, LinkStatus::Missing);
  RawLink(2, PLACEHOLDER_TARGET);
  RawLink(3, m_root);  // any directory keeps the port from opening
  RawLink(4, m_root + "/gone");
  RawLink(5, m_deviceA);
  // The status comes from what the link leads to: a directory is absent, nothing is dangling, a
  // file is attached. The target is the text of the link as it was written, which is why port 2
  // gives the bare word.
  const struct {
    int com;
    LinkStatus status;
    std::string target;
  } cases[] = {{2, LinkStatus::Absent, "absent"},
               {3, LinkStatus::Absent, m_root},
               {4, LinkStatus::Dangling, m_root + "/gone"},
               {5, LinkStatus::Attached, m_deviceA}};
  for (const auto& c : cases) {
    const PortLinkState state = QueryPortLink(m_dir, c.com);
    EXPECT_EQ(state.status, c.status) << "COM" << c.com;
    EXPECT_EQ(state.target, c.target) << "COM" << c.com;
  }
}

TEST_F(PortLinkTest, AttachCreatesTheDirectoryThePlaceholderAndTheLink) {
  std::string error;
  // The serial directory does not exist yet at this point.
  ASSERT_TRUE(AttachPort(m_dir, 3, m_deviceA, error)) << error;
  const PortLinkState state = QueryPortLink(m_dir, 3);
  EXPECT_EQ(state.status, LinkStatus::Attached);
  EXPECT_EQ(state.target, m_deviceA);
  EXPECT_EQ(PortLinkPath(m_dir, 3), m_dir + "/com3");
  EXPECT_TRUE(IsDirectory(PlaceholderPath(m_dir)));
  // The link and the placeholder; no temporary name is left behind.
  EXPECT_EQ(system(("test $(ls -A '" + m_dir + "' | wc -l) = 2").c_str()), 0);
}

TEST_F(PortLinkTest, AttachTakesAnyPortThatHasNoOtherDevice) {
  std::string error;
  // Each case brings port 5 into a different state before the attach. The placeholder case uses
  // DetachPort, which creates the directory, the placeholder and the link even when there was
  // none.
  const struct {
    const char* before;
    std::function<void()> prepare;
  } cases[] = {
      {"no link", [] {}},
      {"placeholder", [&] { ASSERT_TRUE(DetachPort(m_dir, 5, "", error)) << error; }},
      {"dangling", [&] { RawLink(5, m_root + "/gone"); }},
      {"the same device", [&] { RawLink(5, m_deviceB); }},
  };
  for (const auto& c : cases) {
    // Starts each case from nothing; otherwise the link made by the case before would still be
    // there and the port would not be in the state named.
    ASSERT_EQ(system(("rm -rf '" + m_dir + "'").c_str()), 0);
    c.prepare();
    ASSERT_TRUE(AttachPort(m_dir, 5, m_deviceB, error)) << c.before << ": " << error;
    const PortLinkState state = QueryPortLink(m_dir, 5);
    EXPECT_EQ(state.status, LinkStatus::Attached) << c.before;
    EXPECT_EQ(state.target, m_deviceB) << c.before;
  }
}

TEST_F(PortLinkTest, RefusesAPortAttachedToAnotherDevice) {
  std::string error;
  ASSERT_TRUE(AttachPort(m_dir, 5, m_deviceA, error));
  EXPECT_FALSE(AttachPort(m_dir, 5, m_deviceB, error));
  EXPECT_NE(error.find("COM5"), std::string::npos) << error;
  // A refusal must leave the first device's link untouched.
  EXPECT_EQ(QueryPortLink(m_dir, 5).target, m_deviceA);
}

TEST_F(PortLinkTest, DetachPointsOnlyItsOwnLinkBackAtThePlaceholder) {
  const std::string gone = m_root + "/gone";
  // An empty detachFrom matches whatever is attached. A link to another device stays as it is,
  // even when that device is gone, and the call still succeeds: the caller's device is not on the
  // port, which is all it asked for. With no link at all, detaching makes one to the placeholder,
  // so the status is Absent and not Missing.
  const struct {
    const char* what;
    std::string linkedTo;  // empty: no link
    std::string detachFrom;
    LinkStatus status;
    std::string target;
  } cases[] = {
      {"own device", m_deviceA, m_deviceA, LinkStatus::Absent, PLACEHOLDER_TARGET},
      {"any device", m_deviceA, "", LinkStatus::Absent, PLACEHOLDER_TARGET},
      {"own device, gone", gone, gone, LinkStatus::Absent, PLACEHOLDER_TARGET},
      {"no link", "", m_deviceA, LinkStatus::Absent, PLACEHOLDER_TARGET},
      {"someone else's device", m_deviceB, m_deviceA, LinkStatus::Attached, m_deviceB},
      {"someone else's, gone", gone, m_deviceA, LinkStatus::Dangling, gone},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(system(("rm -rf '" + m_dir + "'").c_str()), 0);
    // Without a link the serial directory is not there either, since RawLink is what creates it.
    if (!c.linkedTo.empty()) RawLink(6, c.linkedTo);
    std::string error;
    EXPECT_TRUE(DetachPort(m_dir, 6, c.detachFrom, error)) << c.what << ": " << error;
    const PortLinkState state = QueryPortLink(m_dir, 6);
    EXPECT_EQ(state.status, c.status) << c.what;
    EXPECT_EQ(state.target, c.target) << c.what;
  }
  std::string error;
  EXPECT_TRUE(DetachPort(m_dir, 6, m_deviceA, error)) << "detaching an absent port again is fine";
}

TEST_F(PortLinkTest, InitLeavesEveryUnattachedPortAbsentAndAttachedOnesAlone) {
  RawLink(1, m_deviceA);
  RawLink(2, m_root + "/gone");
  RawLink(4, m_root);
  RawLink(12, m_root + "/gone");  // a port above 9 that has been used
  RawLink(LAST_COM, m_deviceB);
  std::string error;
  // The second round shows that init can be repeated: it must find its own work in order and
  // change nothing.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(InitPorts(m_dir, error)) << error;
    EXPECT_EQ(QueryPortLink(m_dir, 1).target, m_deviceA);
    // Starts at 2 because port 1 is attached and must stay so. Port 2 was dangling and the ports
    // without a link were missing; both end as absent.
    for (int com = 2; com <= LAST_ALWAYS_LINKED_COM; ++com) {
      EXPECT_EQ(QueryPortLink(m_dir, com).status, LinkStatus::Absent) << com;
    }
    EXPECT_EQ(QueryPortLink(m_dir, 12).status, LinkStatus::Absent);
    EXPECT_EQ(QueryPortLink(m_dir, LAST_COM).target, m_deviceB);
    // A port above 9 gets its link on first use, not from init.
    for (int com : {10, 11, 13, LAST_COM - 1}) EXPECT_EQ(QueryPortLink(m_dir, com).status, LinkStatus::Missing) << com;
  }
  EXPECT_EQ(QueryPortLink(m_dir, 4).target, m_root) << "a link to a directory is absent already";
  EXPECT_EQ(QueryPortLink(m_dir, 2).target, PLACEHOLDER_TARGET);

  // The placeholder removed (a clean of the serial dir gone half-way) is made again.
  ASSERT_EQ(rmdir(PlaceholderPath(m_dir).c_str()), 0);
  // The link itself is still there, but its target is gone. Init has to restore the directory for
  // the port to read as absent again.
  EXPECT_EQ(QueryPortLink(m_dir, 3).status, LinkStatus::Dangling);
  ASSERT_TRUE(InitPorts(m_dir, error)) << error;
  EXPECT_EQ(QueryPortLink(m_dir, 3).status, LinkStatus::Absent);
}

TEST_F(PortLinkTest, AFileInThePlaceOfThePlaceholderIsRefused) {
  ASSERT_EQ(mkdir(m_dir.c_str(), 0777), 0);
  std::ofstream(PlaceholderPath(m_dir)) << "x";
  std::string error;
  EXPECT_FALSE(InitPorts(m_dir, error));
  EXPECT_NE(error.find("must be a directory"), std::string::npos) << error;
  // Detaching needs the placeholder as well, so it fails too, and it leaves no link behind that
  // would lead to a file and look attached.
  EXPECT_FALSE(DetachPort(m_dir, 2, "", error));
  EXPECT_EQ(QueryPortLink(m_dir, 2).status, LinkStatus::Missing);
}

// The command-line tool, as scripts use it.
TEST_F(PortLinkTest, CommandLineToolInitsAttachesReportsAndDetaches) {
  const std::string tool = std::string(QUORVEL_PORT_LINK_PATH) + " ";
  const std::string dir = " --serial-dir " + m_dir;
  // The steps run in order on one serial directory, and each builds on the state left by those
  // before it: the attach of the second device fails because the first still holds port 7, and the
  // init after it must not free the port. Exit status 0 is success, 1 a refused operation and 2 a
  // command line that is not accepted, such as port 0 or 257, a leading zero, a missing --com or
  // an unknown command.
  const struct {
    std::string arguments;
    int exitStatus;
    std::string output;
  } steps[] = {
      {"status --com 7" + dir, 0, "missing\n"},
      {"init" + dir, 0, ""},
      {"status --com 7" + dir, 0, "absent absent\n"},
      {"attach --com 7 --device " + m_deviceA + dir, 0, ""},
      {"status --com 7" + dir, 0, "attached " + m_deviceA + "\n"},
      {"attach --com 7 --device " + m_deviceB + dir, 1, ""},
      {"init" + dir, 0, ""},
      {"status --com 7" + dir, 0, "attached " + m_deviceA + "\n"},
      {"detach --com 7 --device " + m_deviceA + dir, 0, ""},
      {"status --com 7" + dir, 0, "absent absent\n"},
      {"init --com 7" + dir, 2, ""},
      {"status" + dir, 2, ""},
      {"status --com 9" + dir, 0, "absent absent\n"},
      {"status --com 0" + dir, 2, ""},
      {"status --com 10" + dir, 0, "missing\n"},
      {"attach --com 256 --device " + m_deviceB + dir, 0, ""},
      {"status --com 256" + dir, 0, "attached " + m_deviceB + "\n"},
      {"detach --com 256" + dir, 0, ""},
      {"status --com 256" + dir, 0, "absent absent\n"},
      {"status --com 257" + dir, 2, ""},
      {"status --com 07" + dir, 2, ""},
      {"link --com 7" + dir, 2, ""},
      {"tap --com 7 --device " + m_deviceA + dir, 2, ""},
      {"attach --com 7 --device " + m_deviceA + " --record x.rec" + dir, 2, ""},
  };
  for (const auto& step : steps) {
    // The environment's serial dir would win over --serial-dir.
    FILE* pipe = popen(("env -u QUORVEL_SERIAL_DIR " + tool + step.arguments + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // Holds standard output only; error messages are discarded by the shell, so a refused step is
    // expected to print nothing here.
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // pclose waits for the command and returns a wait status, not the exit code. The code can be
    // taken out of it only after a normal exit, which is checked first.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status)) << step.arguments;
    EXPECT_EQ(WEXITSTATUS(status), step.exitStatus) << step.arguments;
    EXPECT_EQ(output, step.output) << step.arguments;
  }
}

// The environment wins over the command line. An empty variable counts like one that is not set,
// so both fall through to the next choice. With neither given, the directory is found from the
// program's path: /b/host/sim gives /b/host/../serial, with the two dots left in the text.
TEST(SerialDir, EnvironmentThenCommandLineThenBesideTheProgram) {
  EXPECT_EQ(ResolveSerialDir("/cli", "/env", "/b/host/sim"), "/env");
  EXPECT_EQ(ResolveSerialDir("/cli", "", "/b/host/sim"), "/cli");
  EXPECT_EQ(ResolveSerialDir("/cli", nullptr, "/b/host/sim"), "/cli");
  EXPECT_EQ(ResolveSerialDir("", nullptr, "/b/host/sim"), "/b/host/../serial");
}

}  // namespace
}  // namespace quorvel::ports
