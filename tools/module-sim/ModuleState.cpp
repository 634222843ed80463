/*
 * Runs a measurement on the caller's clock, with no timer or queue of its own. A start command
 * fixes when the first frame falls due; NextFrame then gives out one pressure frame a call until
 * the phase is over, and an error or result frame closes the run. Each due time is worked out from
 * that first moment and the count of frames sent, so the two must be set together.
 */
#include "ModuleState.h"

#include <algorithm>
#include <cmath>

#include "PressureCurve.h"
#include "protocol/Frame.h"

namespace quorvel::sim {

ModuleConfig ConfigFrom(const SimOptions& o) {
  ModuleConfig c;
  c.rateHz = o.rateHz;
  c.durationS = o.durationS;
  c.result = o.result;
  c.errorCode = o.errorCode;
  c.silent = o.silent;
  c.flood = o.flood;
  c.delayMs = o.delayMs;
  return c;
}

void CModule::OnCommand(uint8_t code, int64_t nowMs) {
  if (m_config.silent) return;
  switch (code) {
    case CODE_START:
      if (m_sleeping) return;
      m_measuring = true;
      m_firstFrameMs = nowMs + m_config.delayMs;
      m_pressureSent = 0;
      return;
    case CODE_STOP:
      m_measuring = false;
      return;
    case CODE_SLEEP:
      m_measuring = false;
      m_sleeping = true;
      return;
    case CODE_WAKE:
      m_sleeping = false;
      return;
    default:
      return;
  }
}

double CModule::FramePeriodMs() const { return m_config.flood ? LINE_FRAME_MS : 1000.0 / m_config.rateHz; }

uint64_t CModule::PlannedPressureFrames() const {
  // At least one: the program takes the first pressure frame as the start's acknowledgement.
  return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(m_config.rateHz * m_config.durationS)));
}

bool CModule::PressurePhaseOver(int64_t nowMs) const {
  if (!m_config.flood) return m_pressureSent >= PlannedPressureFrames();
  // Lets one pressure frame out first even with a duration of 0, where the time test below would
  // hold at once.
  if (m_pressureSent == 0) return false;
  return static_cast<double>(nowMs - m_firstFrameMs) >= m_config.durationS * 1000.0;
}

double CModule::Progress(int64_t nowMs) const {
  if (!m_config.flood) return FrameProgress(m_pressureSent, PlannedPressureFrames());
  if (m_config.durationS <= 0.0) return 1.0;
  return static_cast<double>(nowMs - m_firstFrameMs) / (m_config.durationS * 1000.0);
}

std::optional<int64_t> CModule::NextDueMs() const {
  if (!m_measuring) return std::nullopt;
  const double offset = static_cast<double>(m_pressureSent) * FramePeriodMs();
  // Measured from the first frame, so rounding down does not add up. In a flood, at about 0.608 ms
  // a frame, frames 0 to 4 fall due at 0, 0, 1, 1 and 2 ms.
  return m_firstFrameMs + static_cast<int64_t>(std::floor(offset));
}

std::optional<OutFrame> CModule::NextFrame(int64_t nowMs) {
  const std::optional<int64_t> due = NextDueMs();
  if (!due || nowMs < *due) return std::nullopt;
  // At 20 Hz for 8 s, 160 pressure frames fall due at 0 to 7950 ms and the end frame at 8000 ms.
  if (PressurePhaseOver(nowMs)) {
    m_measuring = false;
    return EndFrame();
  }
  const uint16_t mmHg = PressureAt(Progress(nowMs));
  ++m_pressureSent;
  return PressureFrame(mmHg);
}

OutFrame CModule::EndFrame() const {
  return m_config.errorCode ? ErrorFrame(*m_config.errorCode) : ResultFrame(m_config.result);
}

}  // namespace quorvel::sim
