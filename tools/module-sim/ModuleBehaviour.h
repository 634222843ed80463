// What the simulator's loop asks of a module: take commands, say what to send and when.
// CModule invents a module's answers (ModuleState.h); CReplayModule plays a recorded one
// (ReplayModule.h).
#pragma once

#include <cstdint>
#include <optional>

#include "ReportFrames.h"

namespace quorvel::sim {

class CModuleBehaviour {
 public:
  virtual ~CModuleBehaviour() = default;

  // A valid command frame's code, received at nowMs.
  virtual void OnCommand(uint8_t code, int64_t nowMs) = 0;
  // The bytes due at nowMs, if any. Bytes that fell behind come one item per call, in order.
  virtual std::optional<OutFrame> NextFrame(int64_t nowMs) = 0;
  // When the next bytes fall due; empty while nothing is planned.
  virtual std::optional<int64_t> NextDueMs() const = 0;
};

}  // namespace quorvel::sim
