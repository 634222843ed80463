/*
 * Decodes a two-way recording into one time-stamped line per frame. DecodeRecording walks the
 * chunks in order and feeds each byte to the reader of its direction, which keeps a partial frame
 * until later chunks of the same direction complete it. Bytes from the other side in between do
 * not disturb it.
 */
#include "RecordingLines.h"

#include <cstdio>

#include "ReportLines.h"
#include "protocol/FrameAssembler.h"

namespace quorvel::decode {

namespace {

using recording::Chunk;
using recording::Direction;

// Milliseconds as seconds with three padded decimals: 12045 gives "12.045", where an unpadded
// remainder would read "12.45".
std::string TimeText(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
  return text;
}

std::string Prefix(const Chunk& chunk) { return TimeText(chunk.ms) + ' ' + recording::DirectionMark(chunk.direction) + ' '; }

}  // namespace

std::string CommandName(uint8_t code) {
  switch (code) {
    case CODE_START: return "START";
    case CODE_STOP: return "STOP";
    case CODE_SLEEP: return "SLEEP";
    case CODE_WAKE: return "WAKE";
    default: {
      // The longest text, "UNKNOWN FF", takes 11 bytes with its terminator.
      char text[16];
      std::snprintf(text, sizeof text, "UNKNOWN %02X", code);
      return text;
    }
  }
}

RecordingSummary DecodeRecording(const std::vector<Chunk>& chunks, std::ostream& out) {
  CFrameReader commands;      // the program's side: frames of any kind are commands
  CFrameAssembler reports;    // the module's side: reports, as the program reads them
  RecordingSummary summary;
  for (const Chunk& chunk : chunks) {
    const bool toModule = chunk.direction == Direction::ToModule;
    DirectionSummary& side = toModule ? summary.toModule : summary.toProgram;
    for (uint8_t b : chunk.bytes) {
      ++side.bytes;
      if (toModule) {
        // A frame yields its line on its last byte, so the prefix carries the time of the chunk
        // being read now, not of the one where the frame began.
        if (const auto frame = commands.PushByte(b)) {
          ++side.frames;
          out << Prefix(chunk) << CommandName(frame->bytes[FRAME_KIND_OFFSET]) << '\n';
        }
      } else if (const auto report = reports.PushByte(b)) {
        ++side.frames;
        out << Prefix(chunk) << ReportLine(*report) << '\n';
      }
    }
  }
  // The readers count over the whole run, so their totals are copied once after the last chunk.
  summary.toModule.rejects = commands.Rejects();
  summary.toProgram.rejects = reports.Rejects();
  return summary;
}

std::string RecordingSummaryLine(const RecordingSummary& summary) {
  return std::to_string(summary.toModule.bytes) + " bytes > (" + std::to_string(summary.toModule.frames) +
         " commands), " + std::to_string(summary.toProgram.bytes) + " bytes < (" +
         std::to_string(summary.toProgram.frames) + " reports)";
}

}  // namespace quorvel::decode
