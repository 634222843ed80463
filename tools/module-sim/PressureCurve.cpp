#include "PressureCurve.h"

#include <algorithm>
#include <cmath>

namespace quorvel::sim {

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int DEFLATE_STEPS = 14;           // the valve lets air out in this many steps
constexpr double RIPPLE_MMHG = 3.0;         // oscillation amplitude at its strongest
constexpr double RIPPLES_PER_STEP = 2.0;    // pulse beats felt during one deflation step

double Inflate(double share) {
  // Fast at first, slowing as the cuff tightens.
  return CURVE_PEAK_MMHG * std::sin(share * PI / 2.0);
}

double Deflate(double share) {
  const double drop = CURVE_PEAK_MMHG - CURVE_END_MMHG;
  const double step = std::min(std::floor(share * DEFLATE_STEPS), DEFLATE_STEPS - 1.0);
  const double level = CURVE_PEAK_MMHG - drop * (step + 1.0) / DEFLATE_STEPS;
  // Ripples are strongest half way down, where the artery wall oscillates most.
  const double envelope = std::sin(share * PI);
  const double ripple = RIPPLE_MMHG * envelope * std::sin(2.0 * PI * RIPPLES_PER_STEP * DEFLATE_STEPS * share);
  return level + std::abs(ripple);
}

}  // namespace

uint16_t PressureAt(double progress) {
  const double p = std::clamp(std::isnan(progress) ? 0.0 : progress, 0.0, 1.0);
  const double mmHg = p < CURVE_INFLATE_SHARE ? Inflate(p / CURVE_INFLATE_SHARE)
                                              : Deflate((p - CURVE_INFLATE_SHARE) / (1.0 - CURVE_INFLATE_SHARE));
  return static_cast<uint16_t>(std::clamp(std::lround(mmHg), 0L, static_cast<long>(CURVE_MAX_MMHG)));
}

double FrameProgress(uint64_t index, uint64_t count) {
  if (count <= 1) return 1.0;
  return static_cast<double>(std::min(index, count - 1)) / static_cast<double>(count - 1);
}

}  // namespace quorvel::sim
