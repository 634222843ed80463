/*
 * Builds the module's reports as bytes for the line, each with its log label. The report functions
 * lay out the data, 16-bit values high byte first, and Build has BuildFrame wrap it into a frame.
 */
#include "ReportFrames.h"

#include "protocol/Frame.h"

namespace quorvel::sim {

namespace {

OutFrame Build(uint8_t kind, const Bytes& data, std::string label) {
  uint8_t frame[FRAME_MAX_SIZE];
  const std::size_t size = BuildFrame(kind, data.data(), data.size(), frame);
  return {Bytes(frame, frame + size), std::move(label)};
}

uint8_t High(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Low(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }

}  // namespace

OutFrame PressureFrame(uint16_t mmHg) {
  // Masked before both uses, so the label shows what is sent: 4100 goes out and is logged as 4.
  const uint16_t value = mmHg & 0x0FFF;
  return Build(RPT_PRESSURE, {High(value), Low(value)}, "PRESSURE " + std::to_string(value));
}

OutFrame ResultFrame(const MeasuredValues& v) {
  // The top bit carries the arrhythmia flag, leaving 15 for systolic: 300 with the flag gives
  // 0x81, then 0x2C.
  const uint8_t first = static_cast<uint8_t>((v.arrhythmia ? 0x80 : 0x00) | (High(v.systolic) & 0x7F));
  const uint16_t systolic = v.systolic & 0x7FFF;
  return Build(RPT_RESULT, {first, Low(v.systolic), High(v.diastolic), Low(v.diastolic), v.pulse},
               "RESULT " + std::to_string(systolic) + " " + std::to_string(v.diastolic) + " " +
                   std::to_string(v.pulse) + " " + (v.arrhythmia ? "1" : "0"));
}

OutFrame ErrorFrame(uint8_t code) { return Build(RPT_ERROR, {code}, "ERROR " + std::to_string(code)); }

const char* CommandLabel(uint8_t kind) {
  switch (kind) {
    case CODE_START: return "START";
    case CODE_STOP: return "STOP";
    case CODE_SLEEP: return "SLEEP";
    case CODE_WAKE: return "WAKE";
    default: return "UNKNOWN";
  }
}

}  // namespace quorvel::sim
