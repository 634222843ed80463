#include "protocol/FrameAssembler.h"

namespace quorvel {

namespace {

uint16_t BigEndian16(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>((high << 8) | low);
}

constexpr uint8_t PRESSURE_HIGH_BITS = 0x0F;
constexpr uint8_t ARRHYTHMIA_BIT = 0x80;
constexpr uint8_t SYSTOLIC_HIGH_BITS = 0x7F;

// Why a whole, verified frame holds no report.
enum class NoReport { None, UnknownKind, ShortForKind };

NoReport WhyNoReport(const uint8_t* frame) {
  const uint8_t needed = ReportLength(frame[FRAME_KIND_OFFSET]);
  if (needed == 0) return NoReport::UnknownKind;
  // A length that does not cover the kind's data gives nothing: the bytes beyond it are not
  // this frame's.
  return frame[FRAME_LENGTH_OFFSET] < needed ? NoReport::ShortForKind : NoReport::None;
}

// The report of a whole, verified frame for which WhyNoReport finds nothing missing.
Report DecodeReport(const uint8_t* frame) {
  const uint8_t* data = frame + FRAME_KIND_OFFSET + 1;
  switch (frame[FRAME_KIND_OFFSET]) {
    case RPT_PRESSURE:
      return PressureReport{BigEndian16(data[0] & PRESSURE_HIGH_BITS, data[1])};
    case RPT_RESULT: {
      ResultReport r;
      r.arrhythmia = (data[0] & ARRHYTHMIA_BIT) ? 1 : 0;
      r.systolic = BigEndian16(data[0] & SYSTOLIC_HIGH_BITS, data[1]);
      r.diastolic = BigEndian16(data[2], data[3]);
      r.pulse = data[4];
      return r;
    }
    case RPT_ERROR:
    default:  // WhyNoReport lets only the report kinds through
      return ErrorReport{data[0]};
  }
}

}  // namespace

std::optional<Report> CFrameAssembler::PushByte(uint8_t b) {
  const std::optional<FrameView> frame = m_reader.PushByte(b);
  if (!frame) return std::nullopt;
  return DecodeVerified(*frame);
}

std::optional<Report> CFrameAssembler::DecodeVerified(const FrameView& frame) {
  switch (WhyNoReport(frame.bytes)) {
    case NoReport::UnknownKind:
      ++m_nUnknownKind;
      return std::nullopt;
    case NoReport::ShortForKind:
      ++m_nShortForKind;
      return std::nullopt;
    case NoReport::None:
      break;
  }
  return DecodeReport(frame.bytes);
}

RejectCounts CFrameAssembler::Rejects() const {
  RejectCounts counts = m_reader.Rejects();
  counts.unknownKind = m_nUnknownKind;
  counts.shortForKind = m_nShortForKind;
  return counts;
}

void CFrameAssembler::ResetRejects() {
  m_reader.ResetRejects();
  m_nUnknownKind = 0;
  m_nShortForKind = 0;
}

std::optional<Report> DecodeFrame(const uint8_t* frame, std::size_t size) {
  // Size first: the length byte and the kind may lie beyond a short buffer.
  if (size < FRAME_MIN_LENGTH + 2u || size > FRAME_MAX_SIZE) return std::nullopt;
  if (size != frame[FRAME_LENGTH_OFFSET] + 2u) return std::nullopt;
  if (WhyNoReport(frame) != NoReport::None) return std::nullopt;
  return DecodeReport(frame);
}

}  // namespace quorvel
