#include <gtest/gtest.h>

#include "NoiseGenerator.h"
#include "PressureCurve.h"
#include "protocol/FrameAssembler.h"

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

TEST(NoiseGenerator, MixesEveryKindOfNoise) {
  CNoiseGenerator noise(7);
  int empty = 0, wrongChecksumFrames = 0, badLengths = 0, trailingSync = 0, garbageOnly = 0;
  for (int i = 0; i < 2000; ++i) {
    const Bytes burst = noise.NextBurst();
    if (burst.empty()) {
      ++empty;
      continue;
    }
    if (burst.back() == FRAME_SYNC1) ++trailingSync;
    bool sawSync = false;
    for (std::size_t k = 0; k + 2 < burst.size(); ++k) {
      if (burst[k] != FRAME_SYNC1 || burst[k + 1] != FRAME_SYNC2) continue;
      sawSync = true;
      const uint8_t length = burst[k + 2];
      if (length < FRAME_MIN_LENGTH || length > FRAME_MAX_LENGTH) {
        ++badLengths;
        continue;
      }
      ASSERT_LE(k + length + 2, burst.size()) << "a frame in the noise must be complete";
      EXPECT_FALSE(FrameIsValid(&burst[k], length + 2u));
      ++wrongChecksumFrames;
      k += length + 1;
    }
    if (!sawSync && burst.back() != FRAME_SYNC1) ++garbageOnly;
  }
  EXPECT_GT(empty, 0);
  EXPECT_GT(wrongChecksumFrames, 0);
  EXPECT_GT(badLengths, 0);
  EXPECT_GT(trailingSync, 0);
  EXPECT_GT(garbageOnly, 0);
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
