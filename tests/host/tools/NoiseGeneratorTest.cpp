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

bool OnlySyncBytesFrom(const Bytes& burst, std::size_t k) {
  for (; k < burst.size(); ++k) {
    if (burst[k] != FRAME_SYNC1) return false;
  }
  return true;
}

// Walks each burst piece by piece: every FF must open a header (FF CD) or belong to the
// run of stray FF bytes at the very end; every frame must be complete with a wrong checksum.
TEST(NoiseGenerator, MixesEveryKindOfNoiseAndOnlySafeOnes) {
  CNoiseGenerator noise(7);
  int empty = 0, wrongChecksumFrames = 0, badLengths = 0, trailingSync = 0, garbageBytes = 0;
  for (int i = 0; i < 2000; ++i) {
    const Bytes burst = noise.NextBurst();
    if (burst.empty()) ++empty;
    std::size_t k = 0;
    while (k < burst.size()) {
      if (burst[k] != FRAME_SYNC1) {
        ++garbageBytes;
        ++k;
      } else if (k + 1 < burst.size() && burst[k + 1] == FRAME_SYNC2) {
        ASSERT_LT(k + 2, burst.size()) << "a header without its length byte";
        const uint8_t length = burst[k + 2];
        if (length < FRAME_MIN_LENGTH || length > FRAME_MAX_LENGTH) {
          ++badLengths;
          k += 3;
          continue;
        }
        ASSERT_LE(k + length + 2, burst.size()) << "a frame in the noise must be complete";
        EXPECT_FALSE(FrameIsValid(&burst[k], length + 2u));
        ++wrongChecksumFrames;
        k += length + 2u;
      } else {
        ASSERT_TRUE(OnlySyncBytesFrom(burst, k)) << "a stray FF inside a burst, burst " << i;
        ++trailingSync;
        break;
      }
    }
  }
  EXPECT_GT(empty, 0);
  EXPECT_GT(wrongChecksumFrames, 0);
  EXPECT_GT(badLengths, 0);
  EXPECT_GT(trailingSync, 0);
  EXPECT_GT(garbageBytes, 0);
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
