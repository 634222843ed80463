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
  m_rxFrame[m_nRxLen] = b;
  switch (m_nRxLen) {
    case EXPECT_SYNC1:
      if (b == FRAME_SYNC1) m_nRxLen = EXPECT_SYNC2;
      return std::nullopt;
    case EXPECT_SYNC2:
      if (b == FRAME_SYNC2) {
        m_nRxLen = EXPECT_LENGTH;
      } else if (b == FRAME_SYNC1) {
        // A second FF may be the real start of a frame: keep it as the first sync byte.
        m_rxFrame[0] = b;
      } else {
        Restart();
      }
      return std::nullopt;
    case EXPECT_LENGTH:
      m_nRxRemain = b - 1;
      if (b < FRAME_MIN_LENGTH || b > FRAME_MAX_LENGTH) {
        Restart();
      } else {
        m_nRxLen = EXPECT_LENGTH + 1;
      }
      return std::nullopt;
    default:
      if (--m_nRxRemain > 0) {
        ++m_nRxLen;
        return std::nullopt;
      }
      return CompleteFrame();
  }
}

std::optional<Report> CFrameAssembler::CompleteFrame() {
  const std::size_t size = m_nRxLen + 1;
  Restart();
  if (!FrameIsValid(m_rxFrame, size)) return std::nullopt;
  return DecodeFrame(m_rxFrame, size);
}

std::optional<Report> DecodeFrame(const uint8_t* frame, std::size_t size) {
  // Size first: the length byte and the kind may lie beyond a short buffer.
  if (size < FRAME_MIN_LENGTH + 2u || size > FRAME_MAX_SIZE) return std::nullopt;
  const uint8_t length = frame[2];
  const uint8_t* data = frame + FRAME_KIND_OFFSET + 1;
  if (size != length + 2u) return std::nullopt;
  switch (frame[FRAME_KIND_OFFSET]) {
    case RPT_PRESSURE:
      if (length < RPT_PRESSURE_LENGTH) return std::nullopt;
      return PressureReport{BigEndian16(data[0] & PRESSURE_HIGH_BITS, data[1])};
    case RPT_RESULT: {
      if (length < RPT_RESULT_LENGTH) return std::nullopt;
      ResultReport r;
      r.arrhythmia = (data[0] & ARRHYTHMIA_BIT) ? 1 : 0;
      r.systolic = BigEndian16(data[0] & SYSTOLIC_HIGH_BITS, data[1]);
      r.diastolic = BigEndian16(data[2], data[3]);
      r.pulse = data[4];
      return r;
    }
    case RPT_ERROR:
      if (length < RPT_ERROR_LENGTH) return std::nullopt;
      return ErrorReport{data[0]};
    default:
      return std::nullopt;
  }
}

}  // namespace quorvel
