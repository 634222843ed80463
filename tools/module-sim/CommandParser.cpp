#include "CommandParser.h"

#include "protocol/Frame.h"

namespace quorvel::sim {

std::vector<ReceivedChunk> CCommandParser::Push(const uint8_t* data, std::size_t size) {
  std::vector<ReceivedChunk> out;
  for (std::size_t i = 0; i < size; ++i) TakeByte(data[i], out);
  FlushBad(out);
  return out;
}

void CCommandParser::TakeByte(uint8_t b, std::vector<ReceivedChunk>& out) {
  m_frame.push_back(b);
  switch (m_frame.size()) {
    case 1:
      if (b != FRAME_SYNC1) Discard(0);
      return;
    case 2:
      // A second FF may be the real start of the frame.
      if (b != FRAME_SYNC2) Discard(b == FRAME_SYNC1 ? 1 : 0);
      return;
    case 3:
      if (b < FRAME_MIN_LENGTH || b > FRAME_MAX_LENGTH) Discard(0);
      return;
    default:
      if (m_frame.size() < m_frame[2] + 2u) return;
      if (!FrameIsValid(m_frame.data(), m_frame.size())) {
        Discard(0);
        return;
      }
      FlushBad(out);
      out.push_back({true, m_frame});
      m_frame.clear();
  }
}

void CCommandParser::Discard(std::size_t keep) {
  const auto split = m_frame.end() - static_cast<std::ptrdiff_t>(keep);
  m_bad.insert(m_bad.end(), m_frame.begin(), split);
  m_frame.erase(m_frame.begin(), split);
}

void CCommandParser::FlushBad(std::vector<ReceivedChunk>& out) {
  if (m_bad.empty()) return;
  out.push_back({false, m_bad});
  m_bad.clear();
}

}  // namespace quorvel::sim
