// Reads whole, verified device frames of any kind out of a byte stream, one byte at a time.
//
// A frame rejected for its second sync byte, its length byte or its checksum gives back the
// bytes it held after its first sync byte: they are read again, from the hunt for a first sync
// byte, before the next byte of the line. So a frame cut short on the line (bytes lost, or the
// module reset mid-frame) costs only itself, not the whole frame that follows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/Frame.h"

namespace quorvel {

// What was rejected, by cause, so a noisy line can be told apart from a damaged one.
// `skipped` counts bytes; the other causes count frames. A byte read again after its frame was
// rejected is not counted as skipped a second time: each byte of the line counts once.
struct RejectCounts {
  uint64_t skipped = 0;       // bytes skipped while hunting for the first sync byte
  uint64_t badSync2 = 0;      // a first sync byte not followed by the second
  uint64_t badLength = 0;     // a length byte outside FRAME_MIN_LENGTH..FRAME_MAX_LENGTH
  uint64_t badChecksum = 0;   // a whole frame whose checksum does not match
  uint64_t unknownKind = 0;   // a verified frame whose kind is not a report
  uint64_t shortForKind = 0;  // a verified report frame whose length does not cover its data
};

// A whole verified frame, sync bytes included; valid until the next PushByte.
struct FrameView {
  const uint8_t* bytes = nullptr;
  std::size_t size = 0;
  // Bytes of the line that were read after this frame's last byte within the same push: more
  // than 0 only when the frame came out of bytes given back by a rejected frame.
  std::size_t bytesAfter = 0;
};

class CFrameReader {
 public:
  // Takes the next byte of the line; returns the verified frame it completes, if any. One byte
  // completes at most one frame: with the bytes a rejected frame gives back there are at most
  // FRAME_MAX_SIZE - 1 bytes to read, fewer than two frames need.
  std::optional<FrameView> PushByte(uint8_t b);

  // Bytes of the current frame held (0 while hunting for the first sync byte); always the
  // newest bytes of the line.
  std::size_t BytesHeld() const { return m_nRxLen; }

  // Counts since construction or the last ResetRejects. The reader knows no report kinds, so
  // `unknownKind` and `shortForKind` stay 0 here.
  const RejectCounts& Rejects() const { return m_rejects; }
  void ResetRejects() { m_rejects = RejectCounts{}; }

 private:
  // Named for the byte expected next.
  enum class Expect : uint8_t { Sync1, Sync2, Length, Checksum, Payload };

  void Read(uint8_t b, bool firstReading);
  void Hold(uint8_t b, Expect next);
  void Reject(uint64_t RejectCounts::*cause);
  void Complete();

  Expect m_expect = Expect::Sync1;
  uint8_t m_rxFrame[FRAME_MAX_SIZE] = {};
  std::size_t m_nRxLen = 0;     // bytes of m_rxFrame held
  std::size_t m_nRxRemain = 0;  // payload bytes still expected
  uint8_t m_nRxSum = 0;         // length plus the payload bytes read so far, mod 256

  // Bytes given back and not yet read again, the next one to read on top (at the end).
  uint8_t m_givenBack[FRAME_MAX_SIZE] = {};
  std::size_t m_nGivenBack = 0;

  // The frame completed during the current push; kept apart because bytes read again after
  // it are gathered in m_rxFrame.
  uint8_t m_done[FRAME_MAX_SIZE] = {};
  std::optional<FrameView> m_completed;

  RejectCounts m_rejects;
};

}  // namespace quorvel
