#include <gtest/gtest.h>

#include "CommandParser.h"
#include "HexText.h"

namespace quorvel::sim {
namespace {

using hextext::HexText;

// "+" marks a valid frame, "-" corrupt bytes: "+FF CD 03 A3 A0|-12".
std::string Describe(const std::vector<ReceivedChunk>& chunks) {
  std::string text;
  for (const ReceivedChunk& c : chunks) {
    if (!text.empty()) text += "|";
    text += (c.valid ? "+" : "-") + HexText(c.bytes);
  }
  return text;
}

TEST(CommandParser, SplitsFramesFromCorruptBytes) {
  struct Case {
    Bytes input;
    const char* expected;
  };
  const Case cases[] = {
      {{0xFF, 0xCD, 0x03, 0xA3, 0xA0}, "+FF CD 03 A3 A0"},
      {{0x12, 0x34, 0xFF, 0xCD, 0x03, 0xA6, 0xA3}, "-12 34|+FF CD 03 A6 A3"},
      // Wrong checksum: the whole frame is corrupt; the next frame still comes out.
      {{0xFF, 0xCD, 0x03, 0x00, 0xA0, 0xFF, 0xCD, 0x03, 0xAE, 0xAB}, "-FF CD 03 00 A0|+FF CD 03 AE AB"},
      // A second FF while CD is expected starts the frame again.
      {{0xFF, 0xFF, 0xCD, 0x03, 0xAD, 0xAA}, "-FF|+FF CD 03 AD AA"},
      // Impossible lengths end the frame at once.
      {{0xFF, 0xCD, 0x02, 0xFF, 0xCD, 0x09, 0xFF, 0xCD, 0x03, 0xA3, 0xA0}, "-FF CD 02 FF CD 09|+FF CD 03 A3 A0"},
      // A command cut short gives back its bytes: the whole command after it still comes out.
      {{0xFF, 0xCD, 0x03, 0xA3, 0xFF, 0xCD, 0x03, 0xA3, 0xA0}, "-FF CD 03 A3|+FF CD 03 A3 A0"},
      // A frame found in the bytes given back, with corrupt bytes read after it.
      {{0xFF, 0xCD, 0x08, 0xFF, 0xCD, 0x03, 0xA3, 0xA0, 0x12, 0x34}, "-FF CD 08|+FF CD 03 A3 A0|-12 34"},
      {{0xFF, 0x00}, "-FF 00"},
      // Valid frame of a kind the module does not know.
      {{0xFF, 0xCD, 0x04, 0x08, 0x01, 0x03}, "+FF CD 04 08 01 03"},
      {{0xA0, 0xA3}, "-A0 A3"},
  };
  for (const Case& c : cases) {
    CCommandParser parser;
    EXPECT_EQ(Describe(parser.Push(c.input.data(), c.input.size())), c.expected) << HexText(c.input);
    EXPECT_EQ(parser.BytesHeld(), 0u) << HexText(c.input);
  }
}

TEST(CommandParser, KeepsAnIncompleteFrameForTheNextCall) {
  CCommandParser parser;
  const Bytes first = {0x55, 0xFF, 0xCD, 0x03};
  const Bytes second = {0xA3, 0xA0, 0x66};
  EXPECT_EQ(Describe(parser.Push(first.data(), first.size())), "-55");
  EXPECT_EQ(parser.BytesHeld(), 3u);
  EXPECT_EQ(Describe(parser.Push(second.data(), second.size())), "+FF CD 03 A3 A0|-66");
  EXPECT_EQ(parser.BytesHeld(), 0u);
}

TEST(CommandParser, ByteByByteGivesTheSameFrames) {
  const Bytes stream = {0x00, 0xFF, 0xCD, 0x03, 0xA3, 0xA0, 0xFF, 0xFF, 0xCD, 0x03, 0xA6, 0xA3};
  CCommandParser parser;
  std::vector<ReceivedChunk> all;
  for (uint8_t b : stream) {
    for (ReceivedChunk& c : parser.Push(&b, 1)) all.push_back(std::move(c));
  }
  EXPECT_EQ(Describe(all), "-00|+FF CD 03 A3 A0|-FF|+FF CD 03 A6 A3");
}

}  // namespace
}  // namespace quorvel::sim
