// Splits the bytes the program sends into whole valid frames and runs of corrupt bytes, reading
// frames exactly as the program reads the module's reports (protocol/FrameReader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ReportFrames.h"
#include "protocol/FrameReader.h"

namespace quorvel::sim {

struct ReceivedChunk {
  bool valid = false;  // a whole frame that passed the checksum rule, else corrupt bytes
  Bytes bytes;
};

class CCommandParser {
 public:
  // Takes bytes in arrival order. Corrupt bytes are reported at the end of each call (merged
  // into one chunk per run); a frame still incomplete is kept for the next call.
  std::vector<ReceivedChunk> Push(const uint8_t* data, std::size_t size);

  std::size_t BytesHeld() const { return m_reader.BytesHeld(); }

 private:
  void TakeByte(uint8_t b, std::vector<ReceivedChunk>& out);
  void SettleFront(std::size_t count, std::vector<ReceivedChunk>& out);  // as one corrupt run

  CFrameReader m_reader;
  // Bytes since the last frame that are not yet known to be corrupt: a rejected frame's bytes
  // may still turn out to start the next frame. The reader's held bytes are always the last.
  Bytes m_unsettled;
};

}  // namespace quorvel::sim
