// Turns decoded reports into the decoder's output lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/FrameAssembler.h"

namespace quorvel::decode {

// "pressure <value>", "result <sys> <dia> <arrhythmia> <pulse> <verdict>", "error <code> <text>".
std::string ReportLine(const Report& report);

struct DecodeSummary {
  std::size_t bytes = 0;
  std::size_t reports = 0;
  RejectCounts rejects;
};

// Pushes every byte through one assembler and writes one line per report, in order.
DecodeSummary DecodeCapture(const std::vector<uint8_t>& bytes, std::ostream& out);

// "<n> bytes, <n> reports"
std::string SummaryLine(const DecodeSummary& summary);

// One "<tag> <cause> <count>" line per rejection cause, in a fixed order: skipped, bad-sync2,
// bad-length, bad-checksum, unknown-kind, short-for-kind. The tag tells apart the counts of
// different streams read side by side.
std::string StatsLines(const RejectCounts& counts, const std::string& tag);

}  // namespace quorvel::decode
