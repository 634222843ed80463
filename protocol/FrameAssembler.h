// Gathers received bytes into device frames, verifies them and decodes the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "protocol/Frame.h"
#include "protocol/FrameReader.h"

namespace quorvel {

struct PressureReport {
  uint16_t pressure = 0;  // mmHg, 12 bits
};

struct ResultReport {
  uint16_t systolic = 0;
  uint16_t diastolic = 0;
  uint16_t arrhythmia = 0;  // 0 or 1
  uint16_t pulse = 0;       // one byte on the line
};

struct ErrorReport {
  uint16_t code = 0;
};

using Report = std::variant<PressureReport, ResultReport, ErrorReport>;

// Framing is the reader's job (CFrameReader, which hands a rejected frame's bytes back so that a
// real frame hidden behind a false start is still found); this class only turns what the reader
// has verified into reports. It holds the half-read frame between calls, which is why the
// program keeps a single one and feeds it every byte in the order the line delivered it: a
// second assembler, or a byte out of turn, would each see only pieces of frames.
class CFrameAssembler {
 public:
  // The listener hands over each byte as it is read, so the report, if any, is the one this byte
  // completes; every other byte gives an empty result. Callers act on a report the moment it is
  // whole, with no buffering of their own. A frame whose kind we do not know, or whose length
  // is too short for its kind's data, is verified and dropped (counted) rather than guessed at.
  std::optional<Report> PushByte(uint8_t b);

  // Bytes of the current frame already held (0 while hunting for the first sync byte).
  std::size_t BytesHeld() const { return m_reader.BytesHeld(); }

  // What was rejected since construction or the last ResetRejects, by cause.
  RejectCounts Rejects() const;
  void ResetRejects();

 private:
  std::optional<Report> DecodeVerified(const FrameView& frame);

  CFrameReader m_reader;
  uint64_t m_nUnknownKind = 0;
  uint64_t m_nShortForKind = 0;
};

// Decodes a whole, verified frame (sync bytes included). No report for unknown kinds
// or for a length that does not cover the kind's data.
std::optional<Report> DecodeFrame(const uint8_t* frame, std::size_t size);

}  // namespace quorvel
