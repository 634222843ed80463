// The module's behaviour, driven by received commands and by the clock the caller passes in.
#pragma once

#include <cstdint>
#include <optional>

#include "ModuleBehaviour.h"
#include "Options.h"
#include "ReportFrames.h"

namespace quorvel::sim {

// Milliseconds one pressure frame (7 bytes of 10 bits) takes at 115200 baud.
constexpr double LINE_FRAME_MS = 7.0 * 10.0 * 1000.0 / 115200.0;

struct ModuleConfig {
  double rateHz = 20.0;
  double durationS = 8.0;
  MeasuredValues result;
  std::optional<uint8_t> errorCode;
  bool silent = false;  // never answers
  bool flood = false;   // pressure frames at the line's full rate for durationS, then the end
  int delayMs = 0;      // first answer to a start only after this long
};

ModuleConfig ConfigFrom(const SimOptions& options);

class CModule : public CModuleBehaviour {
 public:
  explicit CModule(const ModuleConfig& config) : m_config(config) {}

  // A command code received at nowMs. START starts (or restarts) a measurement unless the
  // sensor sleeps; STOP ends it without a result; SLEEP ends it and ignores START until WAKE.
  void OnCommand(uint8_t code, int64_t nowMs) override;

  // The frame due at nowMs, if any. Frames that fell behind come one per call, in order.
  std::optional<OutFrame> NextFrame(int64_t nowMs) override;

  // When the next frame falls due; empty while nothing is planned.
  std::optional<int64_t> NextDueMs() const override;

  bool Measuring() const { return m_measuring; }
  bool Sleeping() const { return m_sleeping; }

 private:
  double FramePeriodMs() const;
  uint64_t PlannedPressureFrames() const;  // for the paced (non-flood) stream
  bool PressurePhaseOver(int64_t nowMs) const;
  double Progress(int64_t nowMs) const;
  OutFrame EndFrame() const;

  ModuleConfig m_config;
  bool m_measuring = false;
  bool m_sleeping = false;
  int64_t m_firstFrameMs = 0;  // when the first pressure frame of this measurement falls due
  uint64_t m_pressureSent = 0;
};

}  // namespace quorvel::sim
