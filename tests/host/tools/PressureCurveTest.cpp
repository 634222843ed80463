/*
 * Samples PressureAt over progress from 0 (start) to 1 (end) and checks its upper limit, the rise
 * to the peak, the stepped fall and the ripples on it. Limits come from the curve's constants, but
 * the 14 deflation steps are written into the tests and must match the curve. FrameProgress is
 * checked apart, as the map from a frame index to 0..1.
 */
#include <gtest/gtest.h>

#include "PressureCurve.h"

namespace quorvel::sim {
namespace {

constexpr int SAMPLES = 2000;

double At(int i) { return static_cast<double>(i) / SAMPLES; }

TEST(PressureCurve, StaysWithinTheLineRangeEverywhere) {
  // The extra 100 samples on each side reach progress -0.05 and 1.05.
  for (int i = -100; i <= SAMPLES + 100; ++i) EXPECT_LE(PressureAt(At(i)), CURVE_MAX_MMHG) << i;
}

TEST(PressureCurve, InflatesFromZeroToThePeakInTheFirstThirdWithoutFalling) {
  EXPECT_EQ(PressureAt(0.0), 0);
  const int inflateEnd = static_cast<int>(CURVE_INFLATE_SHARE * SAMPLES);
  for (int i = 1; i < inflateEnd; ++i) EXPECT_GE(PressureAt(At(i)), PressureAt(At(i - 1))) << i;
  EXPECT_GE(PressureAt(At(inflateEnd - 1)), CURVE_PEAK_MMHG - 2);
}

TEST(PressureCurve, DeflatesInStepsDownToTheEndPressure) {
  // Step levels drop 10 mmHg; ripples add at most 3, so values a whole step apart always fall.
  const double deflateShare = 1.0 - CURVE_INFLATE_SHARE;
  const double stepShare = deflateShare / 14.0;
  // Starting half a step in compares step middles, away from the edges where the level changes: 13
  // pairs for 14 steps.
  for (double p = CURVE_INFLATE_SHARE + stepShare / 2; p + stepShare < 1.0; p += stepShare) {
    EXPECT_GT(PressureAt(p), PressureAt(p + stepShare)) << p;
  }
  EXPECT_EQ(PressureAt(1.0), CURVE_END_MMHG);
  EXPECT_EQ(PressureAt(5.0), CURVE_END_MMHG);
  EXPECT_EQ(PressureAt(-1.0), 0);
}

TEST(PressureCurve, CarriesRipplesWhileDeflating) {
  // Within one step the level is flat; pulses make the values move anyway.
  const double middle = CURVE_INFLATE_SHARE + (1.0 - CURVE_INFLATE_SHARE) * (7.25 / 14.0);
  const double stepShare = (1.0 - CURVE_INFLATE_SHARE) / 14.0;
  uint16_t low = 0xFFFF, high = 0;
  for (int i = 0; i < 20; ++i) {
    // Offsets stay below half a step, so samples run from 7.25 to 7.725 steps and never cross into
    // the next level.
    const uint16_t v = PressureAt(middle + stepShare * 0.5 * i / 20.0);
    low = std::min(low, v);
    high = std::max(high, v);
  }
  EXPECT_GE(high - low, 2);
}

TEST(PressureCurve, FrameProgressSpansTheMeasurement) {
  EXPECT_DOUBLE_EQ(FrameProgress(0, 160), 0.0);
  EXPECT_DOUBLE_EQ(FrameProgress(159, 160), 1.0);
  EXPECT_DOUBLE_EQ(FrameProgress(500, 160), 1.0);
  // A single frame, or none, leaves no span to divide by, so it counts as finished.
  EXPECT_DOUBLE_EQ(FrameProgress(0, 1), 1.0);
  EXPECT_DOUBLE_EQ(FrameProgress(0, 0), 1.0);
}

}  // namespace
}  // namespace quorvel::sim
