// Cuff pressure over one measurement: inflate, then stepwise deflation with pulse ripples.
#pragma once

#include <cstdint>

namespace quorvel::sim {

constexpr uint16_t CURVE_PEAK_MMHG = 180;
constexpr uint16_t CURVE_END_MMHG = 40;
constexpr uint16_t CURVE_MAX_MMHG = 300;
constexpr double CURVE_INFLATE_SHARE = 0.3;  // share of the measurement spent inflating

// progress 0 (start) .. 1 (end); values outside are clamped. Result within 0..300 mmHg.
uint16_t PressureAt(double progress);

// Progress of frame `index` out of `count` frames spread over the measurement.
double FrameProgress(uint64_t index, uint64_t count);

}  // namespace quorvel::sim
