/*
 * Writes a frame into the caller's buffer, with the checksum last because it is summed from bytes
 * already placed there.
 */
#include "protocol/Frame.h"

namespace quorvel {

std::size_t BuildFrame(uint8_t kind, const uint8_t* data, std::size_t dataSize, uint8_t* out) {
  const std::size_t length = dataSize + FRAME_MIN_LENGTH;
  // Five data bytes give 8 and fit; six give 9 and leave `out` untouched.
  if (length > FRAME_MAX_LENGTH) return 0;
  out[0] = FRAME_SYNC1;
  out[1] = FRAME_SYNC2;
  out[FRAME_LENGTH_OFFSET] = static_cast<uint8_t>(length);
  out[FRAME_KIND_OFFSET] = kind;
  for (std::size_t i = 0; i < dataSize; ++i) out[FRAME_KIND_OFFSET + 1 + i] = data[i];
  out[FRAME_CHECKSUM_OFFSET] = FrameChecksum(out[FRAME_LENGTH_OFFSET], out + FRAME_KIND_OFFSET, dataSize + 1);
  return length + 2;
}

}  // namespace quorvel
