#include "NoiseGenerator.h"

#include "protocol/Frame.h"

namespace quorvel::sim {

namespace {

constexpr uint8_t BAD_LENGTHS[] = {0x00, 0x01, 0x02, 0x09, 0x0A};

}  // namespace

uint32_t CNoiseGenerator::Below(uint32_t bound) { return static_cast<uint32_t>(m_random() % bound); }

Bytes CNoiseGenerator::NextBurst() {
  Bytes out;
  if (Below(2) == 0) return out;  // half of the valid frames arrive clean
  const uint32_t pieces = 1 + Below(3);
  for (uint32_t i = 0; i < pieces; ++i) {
    switch (Below(3)) {
      case 0: AppendGarbage(out); break;
      case 1: AppendWrongChecksumFrame(out); break;
      default: AppendBadLengthHeader(out); break;
    }
  }
  if (Below(4) == 0) out.insert(out.end(), 1 + Below(2), FRAME_SYNC1);
  return out;
}

void CNoiseGenerator::AppendGarbage(Bytes& out) {
  const uint32_t count = 1 + Below(6);
  for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(Below(FRAME_SYNC1)));
}

void CNoiseGenerator::AppendWrongChecksumFrame(Bytes& out) {
  const uint8_t length = static_cast<uint8_t>(FRAME_MIN_LENGTH + Below(FRAME_MAX_LENGTH - FRAME_MIN_LENGTH + 1));
  // No FF after the first sync byte: the reading takes these bytes again once the checksum
  // fails, and an FF among them could begin a frame that takes in the next valid one.
  Bytes payload(length - 2u);
  for (uint8_t& b : payload) b = static_cast<uint8_t>(Below(FRAME_SYNC1));
  const uint8_t right = FrameChecksum(length, payload.data(), payload.size());
  uint8_t wrong = static_cast<uint8_t>(Below(right == FRAME_SYNC1 ? FRAME_SYNC1 : FRAME_SYNC1 - 1u));
  if (right != FRAME_SYNC1 && wrong >= right) ++wrong;  // any byte but the right one and FF
  out.insert(out.end(), {FRAME_SYNC1, FRAME_SYNC2, length, wrong});
  out.insert(out.end(), payload.begin(), payload.end());
}

void CNoiseGenerator::AppendBadLengthHeader(Bytes& out) {
  out.insert(out.end(), {FRAME_SYNC1, FRAME_SYNC2, BAD_LENGTHS[Below(sizeof BAD_LENGTHS)]});
}

}  // namespace quorvel::sim
