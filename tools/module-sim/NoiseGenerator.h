// Line noise put between valid frames. The program's frame reading takes a rejected frame's
// bytes after its FF again, so every burst is built to leave it hunting for a frame start again
// (or holding one FF), whatever it reads again:
//   - garbage bytes never contain FF (so never FF CD),
//   - frames with a wrong checksum are always complete (their length is honoured) and hold no
//     FF after the first sync byte,
//   - headers with an impossible length (FF CD 00/01/02/09/0A) end the frame at once,
//   - stray FF bytes come only at the very end of a burst, right before a valid frame.
#pragma once

#include <cstdint>
#include <random>

#include "ReportFrames.h"

namespace quorvel::sim {

class CNoiseGenerator {
 public:
  explicit CNoiseGenerator(uint32_t seed) : m_random(seed) {}

  // Noise to send before the next valid frame; often empty.
  Bytes NextBurst();

 private:
  uint32_t Below(uint32_t bound);  // 0 .. bound-1
  void AppendGarbage(Bytes& out);
  void AppendWrongChecksumFrame(Bytes& out);
  void AppendBadLengthHeader(Bytes& out);

  std::mt19937 m_random;  // raw output is the same everywhere for a seed
};

}  // namespace quorvel::sim
