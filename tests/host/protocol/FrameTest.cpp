#include <gtest/gtest.h>

#include "protocol/Frame.h"

namespace quorvel {
namespace {

TEST(CommandFrames, ChecksumsFollowTheRule) {
  for (const CommandFrame& f : {CMD_START, CMD_STOP, CMD_SLEEP, CMD_WAKE}) {
    EXPECT_TRUE(FrameIsValid(f.data(), f.size()));
    EXPECT_EQ(f[3], FrameChecksum(f[2], &f[4], 1));
  }
}

}  // namespace
}  // namespace quorvel
