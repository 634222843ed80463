#include "protocol/FrameAssembler.h"

namespace quorvel {

namespace {

uint16_t BigEndian16(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>((high << 8) | low);
}

constexpr uint8_t PRESSURE_HIGH_BITS = 0x0F;
constexpr uint8_t ARRHYTHMIA_BIT = 0x80;
constexpr uint8_t SYSTOLIC_HIGH_BITS = 0x7F;

}  // namespace

std::optional<Report> CFrameAssembler::PushByte(uint8_t b) {
  const std::optional<FrameView> frame = m_reader.PushByte(b);
  if (!frame) return std::nullopt;
  return DecodeVerified(*frame);
}

std::optional<Report> CFrameAssembler::DecodeVerified(const FrameView& frame) {
  const uint8_t needed = ReportLength(frame.bytes[FRAME_KIND_OFFSET]);
  if (needed == 0) {
    ++m_nUnknownKind;
    return std::nullopt;
  }
  if (frame.bytes[2] < needed) {
    ++m_nShortForKind;
    return std::nullopt;
  }
  return DecodeFrame(frame.bytes, frame.size);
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
  const uint8_t length = frame[2];
  const uint8_t* data = frame + FRAME_KIND_OFFSET + 1;
  if (size != length + 2u) return std::nullopt;
  const uint8_t kind = frame[FRAME_KIND_OFFSET];
  // A length that does not cover the kind's data gives nothing: the bytes beyond it are not
  // this frame's.
  const uint8_t needed = ReportLength(kind);
  if (needed == 0 || length < needed) return std::nullopt;
  switch (kind) {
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
      return ErrorReport{data[0]};
    default:
      return std::nullopt;
  }
}

}  // namespace quorvel
