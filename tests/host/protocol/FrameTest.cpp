/*
 * Pins the byte layout of a frame with values worked out by hand, checked against the ready-made
 * commands, the checksum, the validity check and the builder. Two sync bytes come first, then
 * length, checksum and payload, whose first byte is the kind. The length counts the payload plus
 * two, so a whole frame is two bytes longer than its length says: length 3 makes 5 bytes, length 8
 * makes 10.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/Frame.h"

namespace quorvel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(CommandFrames, ChecksumsFollowTheRule) {
  struct Case {
    CommandFrame frame;
    uint8_t code;
  };
  const Case cases[] = {
      {CMD_START, CODE_START}, {CMD_STOP, CODE_STOP}, {CMD_SLEEP, CODE_SLEEP}, {CMD_WAKE, CODE_WAKE}};
  for (const Case& c : cases) {
    const CommandFrame& f = c.frame;
    EXPECT_EQ(f[0], FRAME_SYNC1);
    EXPECT_EQ(f[1], FRAME_SYNC2);
    EXPECT_EQ(f[2], FRAME_MIN_LENGTH);
    EXPECT_EQ(f[4], c.code);
    // Length plus the single payload byte, by hand.
    EXPECT_EQ(f[3], static_cast<uint8_t>(FRAME_MIN_LENGTH + c.code));
    EXPECT_TRUE(FrameIsValid(f.data(), f.size()));
  }
  EXPECT_EQ(CMD_START[3], 0xA3);  // 0x03 + 0xA0
}

TEST(FrameChecksum, LengthPlusPayloadModulo256) {
  struct Case {
    uint8_t length;
    Bytes payload;
    uint8_t expected;
  };
  const Case cases[] = {
      {5, {0x54, 0x01, 0x03}, 0x5D},
      {8, {0x55, 0x00, 0x78, 0x00, 0x50, 0x48}, 0x6D},
      {8, {0x55, 0x80, 0x78, 0x00, 0x50, 0x48}, 0xED},
      {8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x02},  // 8 + 6 * 255 = 0x602
      {3, {0x00}, 0x03},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrameChecksum(c.length, c.payload.data(), c.payload.size()), c.expected)
        << "length " << int{c.length};
  }
}

TEST(FrameIsValid, AcceptsOnlyWholeFramesWithTheRightChecksum) {
  struct Case {
    const char* what;
    Bytes frame;
    bool valid;
  };
  // Each rejected row breaks one rule and keeps the rest. In the size row the checksum 0x5E suits
  // length 6 (6 + 0x58), so just the missing eighth byte can reject it; the short row agrees in
  // size and checksum but has no payload.
  const Case cases[] = {
      {"pressure", {0xFF, 0xCD, 0x05, 0x5D, 0x54, 0x01, 0x03}, true},
      {"longest", {0xFF, 0xCD, 0x08, 0x6D, 0x55, 0x00, 0x78, 0x00, 0x50, 0x48}, true},
      {"bad checksum", {0xFF, 0xCD, 0x05, 0x5E, 0x54, 0x01, 0x03}, false},
      {"bad first sync", {0xFE, 0xCD, 0x05, 0x5D, 0x54, 0x01, 0x03}, false},
      {"bad second sync", {0xFF, 0xCC, 0x05, 0x5D, 0x54, 0x01, 0x03}, false},
      {"length disagrees with size", {0xFF, 0xCD, 0x06, 0x5E, 0x54, 0x01, 0x03}, false},
      {"too short", {0xFF, 0xCD, 0x02, 0x02}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameIsValid(c.frame.data(), c.frame.size()), c.valid) << c.what;
}

TEST(BuildFrame, LengthCoversKindAndData) {
  uint8_t out[FRAME_MAX_SIZE] = {};

  ASSERT_EQ(BuildFrame(RPT_PRESSURE, nullptr, 0, out), 5u);  // L = 3: a kind and no data
  EXPECT_EQ(Bytes(out, out + 5), (Bytes{0xFF, 0xCD, 0x03, 0x57, 0x54}));

  const uint8_t result[] = {0x00, 0x78, 0x00, 0x50, 0x48};
  ASSERT_EQ(BuildFrame(RPT_RESULT, result, sizeof result, out), FRAME_MAX_SIZE);  // L = 8
  EXPECT_EQ(Bytes(out, out + FRAME_MAX_SIZE),
            (Bytes{0xFF, 0xCD, 0x08, 0x6D, 0x55, 0x00, 0x78, 0x00, 0x50, 0x48}));

  // Six data bytes and the kind would need length 9, one past the longest frame, so the builder
  // reports 0 bytes.
  const uint8_t tooMuch[6] = {};
  EXPECT_EQ(BuildFrame(RPT_RESULT, tooMuch, sizeof tooMuch, out), 0u);
}

}  // namespace
}  // namespace quorvel
