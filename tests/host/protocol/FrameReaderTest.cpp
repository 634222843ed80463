#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/FrameReader.h"

namespace quorvel {
namespace {

using Bytes = std::vector<uint8_t>;

struct Seen {
  std::size_t at = 0;  // index of the pushed byte that completed the frame
  Bytes frame;
  std::size_t bytesAfter = 0;
};

std::vector<Seen> PushAll(CFrameReader& reader, const Bytes& bytes) {
  std::vector<Seen> seen;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (const auto frame = reader.PushByte(bytes[i])) {
      EXPECT_TRUE(FrameIsValid(frame->bytes, frame->size)) << "at " << i;
      seen.push_back({i, Bytes(frame->bytes, frame->bytes + frame->size), frame->bytesAfter});
    }
  }
  return seen;
}

const Bytes START(CMD_START.begin(), CMD_START.end());
const Bytes WAKE(CMD_WAKE.begin(), CMD_WAKE.end());

// Frames of any kind come out whole: the commands the program sends, the same as reports.
TEST(FrameReader, YieldsVerifiedFramesOfAnyKind) {
  Bytes stream = {0x00, 0x12};
  stream.insert(stream.end(), START.begin(), START.end());
  stream.insert(stream.end(), {0xFF, 0xCD, 0x02});
  stream.insert(stream.end(), WAKE.begin(), WAKE.end());
  CFrameReader reader;
  const std::vector<Seen> seen = PushAll(reader, stream);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].frame, START);
  EXPECT_EQ(seen[0].at, 6u);
  EXPECT_EQ(seen[1].frame, WAKE);
  EXPECT_EQ(seen[1].at, stream.size() - 1);
  EXPECT_EQ(reader.Rejects().skipped, 2u);
  EXPECT_EQ(reader.Rejects().badLength, 1u);
}

// A frame found in bytes given back tells how many bytes of the line followed it; those that
// can still start a frame stay held.
TEST(FrameReader, AFrameFromGivenBackBytesSaysWhatFollowedIt) {
  struct Case {
    const char* what;
    Bytes tail;  // after the cut frame FF CD 08 and the command
    std::size_t held;
  };
  const Case cases[] = {
      {"noise after the command", {0x12, 0x34}, 0},
      {"a first sync byte after the command", {0x12, 0xFF}, 1},
  };
  for (const Case& c : cases) {
    Bytes stream = {0xFF, 0xCD, 0x08};
    stream.insert(stream.end(), START.begin(), START.end());
    stream.insert(stream.end(), c.tail.begin(), c.tail.end());
    CFrameReader reader;
    const std::vector<Seen> seen = PushAll(reader, stream);
    ASSERT_EQ(seen.size(), 1u) << c.what;
    EXPECT_EQ(seen[0].frame, START) << c.what;
    EXPECT_EQ(seen[0].at, 9u) << c.what;  // the cut frame's last byte
    EXPECT_EQ(seen[0].bytesAfter, 2u) << c.what;
    EXPECT_EQ(reader.BytesHeld(), c.held) << c.what;
    EXPECT_EQ(reader.Rejects().badChecksum, 1u) << c.what;
  }
}

}  // namespace
}  // namespace quorvel
