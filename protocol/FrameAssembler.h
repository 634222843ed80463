// Gathers received bytes into device frames, verifies them and decodes the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "protocol/Frame.h"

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

// One assembler serves the whole program; bytes must be pushed in arrival order.
class CFrameAssembler {
 public:
  // Takes the next byte; returns a report when it completes a valid frame of a known kind
  // whose length covers that kind's data.
  std::optional<Report> PushByte(uint8_t b);

  // Bytes of the current frame already held (0 while hunting for the first sync byte).
  std::size_t BytesHeld() const { return m_nRxLen; }

 private:
  std::optional<Report> CompleteFrame();
  void Restart() { m_nRxLen = 0; }

  // The phase is the number of bytes held: 0 expects FRAME_SYNC1, 1 expects FRAME_SYNC2,
  // 2 expects the length, 3 and more gather checksum and payload.
  static constexpr std::size_t EXPECT_SYNC1 = 0;
  static constexpr std::size_t EXPECT_SYNC2 = 1;
  static constexpr std::size_t EXPECT_LENGTH = 2;

  uint8_t m_rxFrame[FRAME_MAX_SIZE] = {};
  std::size_t m_nRxLen = 0;
  int m_nRxRemain = 0;  // bytes still expected after the length byte
};

// Decodes a whole, verified frame (sync bytes included). No report for unknown kinds
// or for a length that does not cover the kind's data.
std::optional<Report> DecodeFrame(const uint8_t* frame, std::size_t size);

}  // namespace quorvel
