// Reading the simulated module's log from a Windows test.
//
// Each line: "<ms> <kind> <HEX BYTES> [label]", e.g.
//   0 ready COM6 /dev/pts/5
//   412 rx FF CD 03 A3 A0 START
//   463 tx FF CD 05 59 54 00 00 PRESSURE 0
// kinds: ready, rx (valid frame received), rx-bad, tx (frame sent), noise, replay (recorded
// bytes sent by a module replaying a recording).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "HexText.h"

namespace quorvel::winsupport {

// "FF CD 03 A3 A0", as the module writes its log.
using hextext::HexText;

struct SimLogLine {
  int64_t ms = 0;               // since the module was ready, or CLOCK_MONOTONIC with --absolute-clock
  std::string kind;             // "ready", "rx", "rx-bad", "tx", "noise", "replay"
  std::vector<uint8_t> bytes;   // the frame's bytes (none for "ready")
  std::string label;            // "START", "PRESSURE 120", ...; for "ready": "COM6 /dev/pts/5"
};

// One line; false when it does not have the shape above.
bool ParseSimLogLine(const std::string& text, SimLogLine& line);

// Every well-formed line of `text`; an unfinished last line (no line end yet) is left out.
std::vector<SimLogLine> ParseSimLog(const std::string& text);

// Lines of `kind`; with a label, only those whose label is `label` or starts with `label `.
std::size_t CountLines(const std::vector<SimLogLine>& lines, const std::string& kind,
                       const std::string& label = "");

// The bytes of every line of `kind`, in log order (e.g. everything the module sent: "tx").
std::vector<uint8_t> JoinBytes(const std::vector<SimLogLine>& lines, const std::string& kind);

}  // namespace quorvel::winsupport
