#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "protocol/FrameAssembler.h"
#include "ReportEquality.h"

namespace quorvel {
namespace {

using Bytes = std::vector<uint8_t>;
using Reports = std::vector<Report>;

// A frame with the given length byte and payload (kind first); the checksum is summed here.
Bytes FrameWithLength(uint8_t length, const Bytes& payload) {
  unsigned sum = length;
  for (uint8_t b : payload) sum += b;
  Bytes frame{0xFF, 0xCD, length, static_cast<uint8_t>(sum % 256)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Bytes Frame(const Bytes& payload) { return FrameWithLength(static_cast<uint8_t>(payload.size() + 2), payload); }

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Reports PushAll(CFrameAssembler& assembler, const Bytes& bytes) {
  Reports reports;
  for (uint8_t b : bytes) {
    if (auto report = assembler.PushByte(b)) reports.push_back(*report);
  }
  return reports;
}

const Bytes PRESSURE_259 = {0xFF, 0xCD, 0x05, 0x5D, 0x54, 0x01, 0x03};
const Bytes RESULT_120_80 = {0xFF, 0xCD, 0x08, 0x6D, 0x55, 0x00, 0x78, 0x00, 0x50, 0x48};

PressureReport Pressure(uint16_t p) { return PressureReport{p}; }
ResultReport Result(uint16_t sys, uint16_t dia, uint16_t arrhythmia, uint16_t pulse) {
  ResultReport r;
  r.systolic = sys;
  r.diastolic = dia;
  r.arrhythmia = arrhythmia;
  r.pulse = pulse;
  return r;
}
ErrorReport Error(uint16_t code) { return ErrorReport{code}; }

struct StreamCase {
  const char* what;
  Bytes bytes;
  Reports expected;
};

TEST(FrameAssembler, DecodesStreams) {
  const StreamCase cases[] = {
      {"pressure 0x103", PRESSURE_259, {Pressure(259)}},
      {"bits 4-7 of the high pressure byte are dropped", {0xFF, 0xCD, 0x05, 0x6D, 0x54, 0x11, 0x03}, {Pressure(259)}},
      {"largest pressure, 0xFF inside a frame is data", Frame({0x54, 0xFF, 0xFF}), {Pressure(4095)}},
      {"zero pressure", Frame({0x54, 0x00, 0x00}), {Pressure(0)}},
      {"bytes before the first FF are skipped", Join({{0x00, 0xCD, 0x05, 0x54, 0x7F}, PRESSURE_259}), {Pressure(259)}},
      {"result", RESULT_120_80, {Result(120, 80, 0, 72)}},
      {"result with the arrhythmia mark", {0xFF, 0xCD, 0x08, 0xED, 0x55, 0x80, 0x78, 0x00, 0x50, 0x48},
       {Result(120, 80, 1, 72)}},
      // The mark is bit 7 only; bits 0-6 of byte 5 are systolic bits 8-14.
      {"systolic high bits without the mark", Frame({0x55, 0x01, 0x78, 0x00, 0x50, 0x48}), {Result(376, 80, 0, 72)}},
      {"every result bit set", Frame({0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), {Result(0x7FFF, 0xFFFF, 1, 255)}},
      {"error 0", Frame({0x56, 0x00}), {Error(0)}},
      {"error 4", Frame({0x56, 0x04}), {Error(4)}},
      {"unknown error code is still reported", Frame({0x56, 0xFF}), {Error(255)}},
      {"data beyond what the kind needs is ignored", Frame({0x54, 0x01, 0x03, 0xAA, 0xBB}), {Pressure(259)}},
      // A length that does not cover the kind's data gives nothing, whatever the buffer still
      // holds from the frame before.
      {"pressure with L = 3 after a pressure frame", Join({PRESSURE_259, Frame({0x54})}), {Pressure(259)}},
      {"pressure with L = 4", Frame({0x54, 0x01}), {}},
      {"result with L = 7", Frame({0x55, 0x00, 0x78, 0x00, 0x50}), {}},
      {"error with L = 3 after an error frame", Join({Frame({0x56, 0x02}), Frame({0x56})}), {Error(2)}},
      // Resync on a repeated first sync byte.
      {"FF FF CD keeps the frame", Join({{0xFF}, PRESSURE_259}), {Pressure(259)}},
      {"a run of FF before CD", Join({{0xFF, 0xFF, 0xFF}, PRESSURE_259}), {Pressure(259)}},
      {"another byte between FF and CD loses the frame", {0xFF, 0x12, 0xCD, 0x05, 0x5D, 0x54, 0x01, 0x03}, {}},
      // A rejected frame gives back what it held after its first sync byte.
      {"a result frame cut short, then the whole frame", Join({{0xFF, 0xCD, 0x08, 0x6D, 0x55, 0x00, 0x78}, RESULT_120_80}),
       {Result(120, 80, 0, 72)}},
      {"a stray FF CD before a whole frame", {0xFF, 0xCD, 0xFF, 0xCD, 0x04, 0x61, 0x56, 0x07}, {Error(7)}},
      {"a frame cut short gives back the start of the next",
       Join({{0xFF, 0xCD, 0x08, 0x6D, 0x55}, PRESSURE_259, PRESSURE_259}), {Pressure(259), Pressure(259)}},
      {"a frame cut short inside a frame cut short",
       Join({{0xFF, 0xCD, 0x08, 0x6D, 0xFF, 0xCD, 0x07}, PRESSURE_259}), {Pressure(259)}},
      // Read again, its data would start an error frame that the 01 after it completes.
      {"a verified frame is not read again", Join({Frame({0x57, 0xFF, 0xCD, 0x04, 0x5B, 0x56}), {0x01}}), {}},
      {"a measurement in order",
       Join({Frame({0x54, 0x00, 0x00}), Frame({0x54, 0x00, 0xB4}), Frame({0x54, 0x01, 0x2C}), RESULT_120_80,
             Frame({0x56, 0x03})}),
       {Pressure(0), Pressure(180), Pressure(300), Result(120, 80, 0, 72), Error(3)}},
  };
  for (const StreamCase& c : cases) {
    CFrameAssembler assembler;
    EXPECT_EQ(PushAll(assembler, c.bytes), c.expected) << c.what;
    EXPECT_EQ(assembler.BytesHeld(), 0u) << c.what;
  }
}

RejectCounts Only(uint64_t RejectCounts::*cause, uint64_t count) {
  RejectCounts counts;
  counts.*cause = count;
  return counts;
}

// One row per cause: the stream is counted under that cause alone, and the frame after it
// still decodes.
TEST(FrameAssembler, CountsEachRejectionByItsCauseAndTheNextFrameDecodes) {
  struct Case {
    const char* what;
    Bytes bytes;
    RejectCounts counts;
    std::size_t held;  // after the stream: a given-back FF is a first sync byte again
  };
  const Case cases[] = {
      {"bytes before a first sync byte", {0x00, 0xCD, 0x54}, Only(&RejectCounts::skipped, 3), 0},
      {"CD without FF", {0xCD}, Only(&RejectCounts::skipped, 1), 0},
      {"second sync byte wrong", {0xFF, 0x00}, Only(&RejectCounts::badSync2, 1), 0},
      {"a repeated first sync byte", {0xFF, 0xFF}, Only(&RejectCounts::badSync2, 1), 1},
      {"length 0", {0xFF, 0xCD, 0x00}, Only(&RejectCounts::badLength, 1), 0},
      {"length 2", {0xFF, 0xCD, 0x02}, Only(&RejectCounts::badLength, 1), 0},
      {"length 9", {0xFF, 0xCD, 0x09}, Only(&RejectCounts::badLength, 1), 0},
      {"length FF", {0xFF, 0xCD, 0xFF}, Only(&RejectCounts::badLength, 1), 1},
      {"bad checksum", {0xFF, 0xCD, 0x05, 0x5E, 0x54, 0x01, 0x03}, Only(&RejectCounts::badChecksum, 1), 0},
      {"unknown kind", Frame({0x57, 0x04}), Only(&RejectCounts::unknownKind, 1), 0},
      {"a command frame", {CMD_START.begin(), CMD_START.end()}, Only(&RejectCounts::unknownKind, 1), 0},
      {"pressure kind only, L = 3", Frame({0x54}), Only(&RejectCounts::shortForKind, 1), 0},
      {"result too short for its kind", Frame({0x55, 0x00, 0x78}), Only(&RejectCounts::shortForKind, 1), 0},
      {"error kind only, L = 3", Frame({0x56}), Only(&RejectCounts::shortForKind, 1), 0},
  };
  for (const Case& c : cases) {
    CFrameAssembler assembler;
    EXPECT_TRUE(PushAll(assembler, c.bytes).empty()) << c.what;
    EXPECT_EQ(assembler.Rejects(), c.counts) << c.what;
    EXPECT_EQ(assembler.BytesHeld(), c.held) << c.what;
    EXPECT_EQ(PushAll(assembler, PRESSURE_259), Reports{Pressure(259)}) << c.what;
  }
}

// Bytes given back are read again but counted once: as part of the frame that was rejected,
// never again as skipped.
TEST(FrameAssembler, GivenBackBytesAreCountedOnce) {
  struct Case {
    const char* what;
    Bytes bytes;
    Reports expected;
    RejectCounts counts;
  };
  RejectCounts sync2AndSkipped = Only(&RejectCounts::badSync2, 1);
  sync2AndSkipped.skipped = 6;
  RejectCounts checksumAndLength = Only(&RejectCounts::badChecksum, 1);
  checksumAndLength.badLength = 1;
  const Case cases[] = {
      {"a result frame cut short, then the whole frame",
       Join({{0xFF, 0xCD, 0x08, 0x6D, 0x55, 0x00, 0x78}, RESULT_120_80}), {Result(120, 80, 0, 72)},
       Only(&RejectCounts::badChecksum, 1)},
      {"a stray FF CD before a whole frame", {0xFF, 0xCD, 0xFF, 0xCD, 0x04, 0x61, 0x56, 0x07}, {Error(7)},
       Only(&RejectCounts::badLength, 1)},
      // 12 is read again and dropped; CD and the rest arrive while hunting.
      {"another byte between FF and CD", {0xFF, 0x12, 0xCD, 0x05, 0x5D, 0x54, 0x01, 0x03}, {}, sync2AndSkipped},
      // The bytes given back end in FF CD: that frame is rejected in turn for the 09 after it.
      {"a bad length inside the bytes given back", Join({{0xFF, 0xCD, 0x04, 0x00, 0xFF, 0xCD, 0x09}, PRESSURE_259}),
       {Pressure(259)}, checksumAndLength},
  };
  for (const Case& c : cases) {
    CFrameAssembler assembler;
    EXPECT_EQ(PushAll(assembler, c.bytes), c.expected) << c.what;
    EXPECT_EQ(assembler.Rejects(), c.counts) << c.what;
  }
}

// The fullest give-back: a 10-byte frame fails its checksum and its last 9 bytes are read again.
// They hold a whole error frame (6 bytes, the shortest report that covers its data) and the
// start of another; a second report would need 5 more bytes than there are.
TEST(FrameAssembler, OnePushedByteYieldsAtMostOneReport) {
  const Bytes stream = {0xFF, 0xCD, 0x08, 0xFF, 0xCD, 0x04, 0x5B, 0x56, 0x01, 0xFF,  // checksum FF is wrong
                        0xCD, 0x05, 0x5D, 0x54, 0x01, 0x03};
  CFrameAssembler assembler;
  std::vector<std::optional<Report>> perByte;
  for (uint8_t b : stream) perByte.push_back(assembler.PushByte(b));
  std::vector<std::optional<Report>> expected(stream.size());
  expected[9] = Error(1);
  expected[15] = Pressure(259);
  EXPECT_EQ(perByte, expected);
  EXPECT_EQ(assembler.Rejects(), Only(&RejectCounts::badChecksum, 1));
}

TEST(FrameAssembler, CountsAddUpUntilResetOnRequest) {
  const Bytes noisy = Join({{0x00, 0xFF, 0x00}, PRESSURE_259, {0xFF, 0xCD, 0x02}, Frame({0x57})});
  CFrameAssembler assembler;
  PushAll(assembler, noisy);
  PushAll(assembler, noisy);
  RejectCounts twice;
  twice.skipped = 2;
  twice.badSync2 = 2;
  twice.badLength = 2;
  twice.unknownKind = 2;
  EXPECT_EQ(assembler.Rejects(), twice);

  assembler.ResetRejects();
  EXPECT_EQ(assembler.Rejects(), RejectCounts{});
  EXPECT_EQ(PushAll(assembler, Join({{0x00}, PRESSURE_259})), Reports{Pressure(259)});
  EXPECT_EQ(assembler.Rejects(), Only(&RejectCounts::skipped, 1));
}

TEST(FrameAssembler, BytesHeldFollowsThePhases) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::size_t> held;  // after each byte
  };
  const Case cases[] = {
      {"L = 3 is a 5-byte frame", Frame({0x57}), {1, 2, 3, 4, 0}},
      {"L = 8 is a 10-byte frame", RESULT_120_80, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}},
      {"a repeated FF stays the first sync byte", {0xFF, 0xFF, 0xCD}, {1, 1, 2}},
      {"noise while hunting", {0x00, 0xCD, 0x54}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    CFrameAssembler assembler;
    std::vector<std::size_t> held;
    for (uint8_t b : c.bytes) {
      assembler.PushByte(b);
      held.push_back(assembler.BytesHeld());
    }
    EXPECT_EQ(held, c.held) << c.what;
  }
}

TEST(DecodeFrame, DecodesAWholeFrameAndRefusesAMismatchedSize) {
  const auto report = DecodeFrame(RESULT_120_80.data(), RESULT_120_80.size());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, Report{Result(120, 80, 0, 72)});
  EXPECT_FALSE(DecodeFrame(RESULT_120_80.data(), RESULT_120_80.size() - 1).has_value());
}

TEST(DecodeFrame, NeverReadsPastAShortBuffer) {
  // Each buffer is exactly as long as given, so ASan sees any read beyond it.
  const Bytes cases[] = {{}, {0xFF}, {0xFF, 0xCD}, {0xFF, 0xCD, 0x01}, {0xFF, 0xCD, 0x02, 0x02}};
  for (const Bytes& c : cases) {
    const std::vector<uint8_t> exact(c);
    EXPECT_FALSE(DecodeFrame(exact.data(), exact.size()).has_value()) << exact.size() << " bytes";
  }
}

}  // namespace
}  // namespace quorvel
