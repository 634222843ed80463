#include "CommandParser.h"

namespace quorvel::sim {

std::vector<ReceivedChunk> CCommandParser::Push(const uint8_t* data, std::size_t size) {
  std::vector<ReceivedChunk> out;
  for (std::size_t i = 0; i < size; ++i) TakeByte(data[i], out);
  // Only the bytes the reader holds can still become part of a frame.
  SettleFront(m_unsettled.size() - m_reader.BytesHeld(), out);
  return out;
}

void CCommandParser::TakeByte(uint8_t b, std::vector<ReceivedChunk>& out) {
  m_unsettled.push_back(b);
  const std::optional<FrameView> frame = m_reader.PushByte(b);
  if (!frame) return;
  // The frame may have come out of bytes given back, with bytes after it already read.
  const std::size_t end = m_unsettled.size() - frame->bytesAfter;
  SettleFront(end - frame->size, out);
  out.push_back({true, Bytes(frame->bytes, frame->bytes + frame->size)});
  m_unsettled.erase(m_unsettled.begin(), m_unsettled.begin() + static_cast<std::ptrdiff_t>(frame->size));
}

void CCommandParser::SettleFront(std::size_t count, std::vector<ReceivedChunk>& out) {
  if (count == 0) return;
  const auto split = m_unsettled.begin() + static_cast<std::ptrdiff_t>(count);
  out.push_back({false, Bytes(m_unsettled.begin(), split)});
  m_unsettled.erase(m_unsettled.begin(), split);
}

}  // namespace quorvel::sim
