// Command-line options of the simulated module and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::sim {

struct MeasuredValues {
  uint16_t systolic = 120;  // 15 bits on the line
  uint16_t diastolic = 80;
  uint8_t pulse = 72;
  bool arrhythmia = false;
};

struct SimOptions {
  int com = 3;                      // COM1..COM256
  std::string serialDir;            // empty: QUORVEL_SERIAL_DIR or the default next to the binary
  double rateHz = 20.0;             // pressure frames per second
  double durationS = 8.0;           // length of one measurement
  MeasuredValues result;
  std::optional<uint8_t> errorCode;  // set: a measurement ends with an error report
  bool silent = false;
  bool noise = false;
  bool flood = false;
  int delayMs = 0;                  // before the first answer to a start
  uint32_t seed = 1;
  std::string logPath;              // empty: standard output
  std::string quitFile;             // empty: none
  double lifetimeS = 0.0;           // 0: no limit
  bool absoluteClock = false;       // log CLOCK_MONOTONIC ms instead of ms since ready
  std::string replayPath;           // set: plays this recording's module instead of inventing one
  double speed = 1.0;               // of the replay: recorded gaps are divided by it
  bool help = false;
};

struct ParseOutcome {
  std::optional<SimOptions> options;  // empty on bad input
  std::string error;                  // why, when options is empty
};

// argv[0] is skipped. Accepts "--name value" and "--name=value".
ParseOutcome ParseOptions(const std::vector<std::string>& args);

// "SYS/DIA/PULSE" or "SYS/DIA/PULSE/A".
std::optional<MeasuredValues> ParseMeasuredValues(const std::string& text);

const char* UsageText();

}  // namespace quorvel::sim
