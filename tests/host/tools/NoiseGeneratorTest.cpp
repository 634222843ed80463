#include <gtest/gtest.h>

#include "NoiseGenerator.h"
#include "PressureCurve.h"
#include "protocol/FrameAssembler.h"
#include "protocol/FrameReader.h"

namespace quorvel::sim {
namespace {

constexpr int FRAMES = 20000;

uint16_t PressureOf(const Report& r) { return std::get<PressureReport>(r).pressure; }

// The stream the simulator sends with noise on: a burst, then a valid frame, over and over.
TEST(NoiseGenerator, EveryValidFrameSurvivesTheAssembler) {
  for (uint32_t seed : {1u, 2u, 12345u}) {
    CNoiseGenerator noise(seed);
    CFrameAssembler assembler;
    std::vector<uint16_t> decoded;
    std::size_t noiseBytes = 0;
    for (int i = 0; i < FRAMES; ++i) {
      const Bytes burst = noise.NextBurst();
      noiseBytes += burst.size();
      for (uint8_t b : burst) {
        if (auto report = assembler.PushByte(b)) ADD_FAILURE() << "noise decoded as a report at frame " << i;
      }
      for (uint8_t b : PressureFrame(static_cast<uint16_t>(i % 4096)).bytes) {
        if (auto report = assembler.PushByte(b)) decoded.push_back(PressureOf(*report));
      }
    }
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(FRAMES)) << "seed " << seed;
    for (int i = 0; i < FRAMES; ++i) ASSERT_EQ(decoded[i], i % 4096) << "seed " << seed << " frame " << i;
    EXPECT_GT(noiseBytes, static_cast<std::size_t>(FRAMES)) << "seed " << seed;
  }
}

void Add(RejectCounts& total, const RejectCounts& more) {
  total.skipped += more.skipped;
  total.badSync2 += more.badSync2;
  total.badLength += more.badLength;
  total.badChecksum += more.badChecksum;
  total.unknownKind += more.unknownKind;
  total.shortForKind += more.shortForKind;
}

// Reads each burst as the program reads the line: no burst holds a whole frame, each leaves the
// reader hunting or holding one first sync byte (so the valid frame after it is read whole), and
// every kind of noise shows up among the rejections.
TEST(NoiseGenerator, MixesEveryKindOfNoiseAndOnlySafeOnes) {
  CNoiseGenerator noise(7);
  int empty = 0, endsOnFirstSyncByte = 0;
  RejectCounts total;
  for (int i = 0; i < 2000; ++i) {
    const Bytes burst = noise.NextBurst();
    if (burst.empty()) ++empty;
    CFrameReader reader;
    for (uint8_t b : burst) ASSERT_FALSE(reader.PushByte(b).has_value()) << "a whole frame in burst " << i;
    ASSERT_LE(reader.BytesHeld(), 1u) << "burst " << i << " ends inside a frame";
    if (reader.BytesHeld() == 1) ++endsOnFirstSyncByte;
    Add(total, reader.Rejects());
  }
  EXPECT_GT(empty, 0);
  EXPECT_GT(total.skipped, 0u);      // garbage
  EXPECT_GT(total.badChecksum, 0u);  // whole frames with a wrong checksum
  EXPECT_GT(total.badLength, 0u);    // headers with an impossible length
  EXPECT_GT(endsOnFirstSyncByte, 0); // stray FF bytes right before the valid frame
}

TEST(NoiseGenerator, SameSeedSameNoise) {
  CNoiseGenerator a(99), b(99), c(100);
  bool differs = false;
  for (int i = 0; i < 200; ++i) {
    const Bytes x = a.NextBurst();
    EXPECT_EQ(x, b.NextBurst());
    differs = differs || x != c.NextBurst();
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace quorvel::sim
