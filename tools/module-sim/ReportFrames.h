// The frames the module sends, each with the label the log shows for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Options.h"

namespace quorvel::sim {

using Bytes = std::vector<uint8_t>;

struct OutFrame {
  Bytes bytes;
  std::string label;        // "PRESSURE 120", "RESULT 120 80 72 0", "ERROR 3"
  const char* kind = "tx";  // the log's kind: "tx" for a frame, "replay" for recorded bytes
};

OutFrame PressureFrame(uint16_t mmHg);  // 12 bits on the line
OutFrame ResultFrame(const MeasuredValues& values);
OutFrame ErrorFrame(uint8_t code);

// Log label of a received command kind: START, STOP, SLEEP, WAKE or UNKNOWN.
const char* CommandLabel(uint8_t kind);

}  // namespace quorvel::sim
