// Device frames on the serial line between the program and the measuring module.
//
//   FF CD L C K data...      L = bytes from L to the end (3..8), C = (L + payload) mod 256,
//                            payload = kind K and its data; multi-byte values big-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvel {

constexpr uint8_t FRAME_SYNC1 = 0xFF;
constexpr uint8_t FRAME_SYNC2 = 0xCD;

constexpr uint8_t FRAME_MIN_LENGTH = 3;        // length byte of a frame with a kind and no data
constexpr uint8_t FRAME_MAX_LENGTH = 8;
constexpr std::size_t FRAME_MAX_SIZE = FRAME_MAX_LENGTH + 2;
constexpr std::size_t FRAME_LENGTH_OFFSET = 2;
constexpr std::size_t FRAME_CHECKSUM_OFFSET = 3;
constexpr std::size_t FRAME_KIND_OFFSET = 4;
constexpr std::size_t COMMAND_FRAME_SIZE = 5;

// Report kinds, module to program.
constexpr uint8_t RPT_PRESSURE = 0x54;
constexpr uint8_t RPT_RESULT = 0x55;
constexpr uint8_t RPT_ERROR = 0x56;

// Length byte that covers each report kind's data bytes.
constexpr uint8_t RPT_PRESSURE_LENGTH = 5;
constexpr uint8_t RPT_RESULT_LENGTH = 8;
constexpr uint8_t RPT_ERROR_LENGTH = 4;

// The length byte a report kind needs to cover its data; 0 for a kind that is not a report.
constexpr uint8_t ReportLength(uint8_t kind) {
  switch (kind) {
    case RPT_PRESSURE: return RPT_PRESSURE_LENGTH;
    case RPT_RESULT: return RPT_RESULT_LENGTH;
    case RPT_ERROR: return RPT_ERROR_LENGTH;
    default: return 0;
  }
}

// Command codes, program to module.
constexpr uint8_t CODE_START = 0xA0;
constexpr uint8_t CODE_STOP = 0xA3;
constexpr uint8_t CODE_SLEEP = 0xAB;
constexpr uint8_t CODE_WAKE = 0xAA;

using CommandFrame = std::array<uint8_t, COMMAND_FRAME_SIZE>;

// The four commands are sent as these fixed tables; their checksums are never computed at run time.
constexpr CommandFrame CMD_START = {0xFF, 0xCD, 0x03, 0xA3, 0xA0};
constexpr CommandFrame CMD_STOP = {0xFF, 0xCD, 0x03, 0xA6, 0xA3};
constexpr CommandFrame CMD_SLEEP = {0xFF, 0xCD, 0x03, 0xAE, 0xAB};
constexpr CommandFrame CMD_WAKE = {0xFF, 0xCD, 0x03, 0xAD, 0xAA};

// (length + sum of payload bytes) mod 256.
constexpr uint8_t FrameChecksum(uint8_t length, const uint8_t* payload, std::size_t payloadSize) {
  unsigned sum = length;
  for (std::size_t i = 0; i < payloadSize; ++i) sum += payload[i];
  return static_cast<uint8_t>(sum & 0xFFu);
}

// A whole frame (sync bytes included) whose length and checksum agree with the rule.
constexpr bool FrameIsValid(const uint8_t* frame, std::size_t size) {
  if (size < FRAME_MIN_LENGTH + 2 || size > FRAME_MAX_SIZE) return false;
  if (frame[0] != FRAME_SYNC1 || frame[1] != FRAME_SYNC2) return false;
  const uint8_t length = frame[FRAME_LENGTH_OFFSET];
  if (length + 2u != size) return false;
  return FrameChecksum(length, frame + FRAME_KIND_OFFSET, size - FRAME_KIND_OFFSET) == frame[FRAME_CHECKSUM_OFFSET];
}

// Builds a frame of `kind` with `dataSize` data bytes into `out` (room for FRAME_MAX_SIZE);
// returns the frame's size, or 0 when the data does not fit.
std::size_t BuildFrame(uint8_t kind, const uint8_t* data, std::size_t dataSize, uint8_t* out);

}  // namespace quorvel
