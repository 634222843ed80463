// Turns a recording of both directions of the line (see tools/recording) into the decoder's
// output lines: the program's commands and the module's reports, each with its time and
// direction, in the recorded order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Recording.h"
#include "protocol/FrameReader.h"

namespace quorvel::decode {

// START, STOP, SLEEP, WAKE, or "UNKNOWN <code in hex>".
std::string CommandName(uint8_t code);

struct DirectionSummary {
  std::size_t bytes = 0;
  std::size_t frames = 0;  // commands to the module, reports to the program
  RejectCounts rejects;
};

struct RecordingSummary {
  DirectionSummary toModule;
  DirectionSummary toProgram;
};

// Reads each direction with a reader of its own (a frame may span chunks) and writes one line
// per frame, at the time of the chunk that completes it:
//   "12.345 > START"   "12.401 < pressure 259"   "20.002 < result 120 80 0 72 <verdict>"
RecordingSummary DecodeRecording(const std::vector<recording::Chunk>& chunks, std::ostream& out);

// "<n> bytes > (<n> commands), <n> bytes < (<n> reports)"
std::string RecordingSummaryLine(const RecordingSummary& summary);

}  // namespace quorvel::decode
