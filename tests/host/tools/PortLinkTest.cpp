#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "PortLink.h"

namespace quorvel::sim {
namespace {

class PortLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quorvel-portlink-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_dir = m_root + "/serial";
    m_deviceA = MakeFile("deviceA");
    m_deviceB = MakeFile("deviceB");
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf '" + m_root + "'").c_str()), 0); }

  std::string MakeFile(const std::string& name) {
    const std::string path = m_root + "/" + name;
    std::ofstream(path) << "x";
    return path;
  }

  std::string m_root, m_dir, m_deviceA, m_deviceB;
};

TEST_F(PortLinkTest, AttachCreatesTheDirectoryAndTheLink) {
  std::string error;
  EXPECT_EQ(QueryPortLink(m_dir, 3).status, LinkStatus::Absent);
  ASSERT_TRUE(AttachPort(m_dir, 3, m_deviceA, error)) << error;
  const PortLinkState state = QueryPortLink(m_dir, 3);
  EXPECT_EQ(state.status, LinkStatus::Attached);
  EXPECT_EQ(state.target, m_deviceA);
  EXPECT_EQ(PortLinkPath(m_dir, 3), m_dir + "/com3");
  // No temporary name is left behind.
  EXPECT_EQ(system(("test $(ls -A '" + m_dir + "' | wc -l) = 1").c_str()), 0);
}

TEST_F(PortLinkTest, RefusesAPortAttachedToAnotherDevice) {
  std::string error;
  ASSERT_TRUE(AttachPort(m_dir, 5, m_deviceA, error));
  EXPECT_FALSE(AttachPort(m_dir, 5, m_deviceB, error));
  EXPECT_NE(error.find("COM5"), std::string::npos) << error;
  EXPECT_EQ(QueryPortLink(m_dir, 5).target, m_deviceA);
  EXPECT_TRUE(AttachPort(m_dir, 5, m_deviceA, error)) << "attaching the same device again is harmless";
}

TEST_F(PortLinkTest, ReplacesADanglingLink) {
  std::string error;
  ASSERT_TRUE(AttachPort(m_dir, 4, m_root + "/gone", error));
  EXPECT_EQ(QueryPortLink(m_dir, 4).status, LinkStatus::Dangling);
  ASSERT_TRUE(AttachPort(m_dir, 4, m_deviceB, error)) << error;
  EXPECT_EQ(QueryPortLink(m_dir, 4).status, LinkStatus::Attached);
  EXPECT_EQ(QueryPortLink(m_dir, 4).target, m_deviceB);
}

TEST_F(PortLinkTest, DetachRemovesOnlyItsOwnLink) {
  std::string error;
  ASSERT_TRUE(AttachPort(m_dir, 6, m_deviceA, error));
  EXPECT_TRUE(DetachPort(m_dir, 6, m_deviceB, error));
  EXPECT_EQ(QueryPortLink(m_dir, 6).status, LinkStatus::Attached) << "someone else's link stays";
  EXPECT_TRUE(DetachPort(m_dir, 6, m_deviceA, error));
  EXPECT_EQ(QueryPortLink(m_dir, 6).status, LinkStatus::Absent);
  EXPECT_TRUE(DetachPort(m_dir, 6, m_deviceA, error)) << "nothing to remove is fine";
  ASSERT_TRUE(AttachPort(m_dir, 6, m_deviceB, error));
  EXPECT_TRUE(DetachPort(m_dir, 6, "", error));
  EXPECT_EQ(QueryPortLink(m_dir, 6).status, LinkStatus::Absent);
}

TEST(SerialDir, EnvironmentThenCommandLineThenBesideTheProgram) {
  EXPECT_EQ(ResolveSerialDir("/cli", "/env", "/b/host/tools/sim"), "/env");
  EXPECT_EQ(ResolveSerialDir("/cli", "", "/b/host/tools/sim"), "/cli");
  EXPECT_EQ(ResolveSerialDir("/cli", nullptr, "/b/host/tools/sim"), "/cli");
  EXPECT_EQ(ResolveSerialDir("", nullptr, "/b/host/tools/sim"), "/b/host/tools/../../serial");
}

}  // namespace
}  // namespace quorvel::sim
