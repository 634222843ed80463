// Splits the bytes the program sends into whole valid frames and runs of corrupt bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ReportFrames.h"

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

  std::size_t BytesHeld() const { return m_frame.size(); }

 private:
  void TakeByte(uint8_t b, std::vector<ReceivedChunk>& out);
  void Discard(std::size_t keep);  // moves the held frame, except the last `keep` bytes, to the bad run
  void FlushBad(std::vector<ReceivedChunk>& out);

  Bytes m_frame;
  Bytes m_bad;
};

}  // namespace quorvel::sim
