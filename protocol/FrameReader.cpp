#include "protocol/FrameReader.h"

#include <algorithm>

namespace quorvel {

std::optional<FrameView> CFrameReader::PushByte(uint8_t b) {
  m_completed.reset();
  Read(b, true);
  while (m_nGivenBack > 0) Read(m_givenBack[--m_nGivenBack], false);
  return m_completed;
}

void CFrameReader::Read(uint8_t b, bool firstReading) {
  switch (m_expect) {
    case Expect::Sync1:
      if (b == FRAME_SYNC1) {
        Hold(b, Expect::Sync2);
      } else if (firstReading) {
        ++m_rejects.skipped;
      }
      return;
    case Expect::Sync2:
      Hold(b, Expect::Length);
      if (b != FRAME_SYNC2) Reject(&RejectCounts::badSync2);
      return;
    case Expect::Length:
      Hold(b, Expect::Checksum);
      if (b < FRAME_MIN_LENGTH || b > FRAME_MAX_LENGTH) {
        Reject(&RejectCounts::badLength);
        return;
      }
      m_nRxSum = b;
      m_nRxRemain = b - 2u;  // the kind and the data; at least the kind
      return;
    case Expect::Checksum:
      Hold(b, Expect::Payload);
      return;
    case Expect::Payload:
      Hold(b, Expect::Payload);
      m_nRxSum = static_cast<uint8_t>(m_nRxSum + b);
      if (--m_nRxRemain == 0) Complete();
      return;
  }
}

void CFrameReader::Hold(uint8_t b, Expect next) {
  m_rxFrame[m_nRxLen++] = b;
  m_expect = next;
}

void CFrameReader::Reject(uint64_t RejectCounts::*cause) {
  ++(m_rejects.*cause);
  // Everything after the first sync byte goes back, in line order, ahead of any bytes already
  // given back (those came later on the line). The first sync byte itself has had its chance.
  for (std::size_t i = m_nRxLen; i-- > 1;) m_givenBack[m_nGivenBack++] = m_rxFrame[i];
  m_nRxLen = 0;
  m_expect = Expect::Sync1;
}

void CFrameReader::Complete() {
  if (m_nRxSum != m_rxFrame[FRAME_CHECKSUM_OFFSET]) {
    Reject(&RejectCounts::badChecksum);
    return;
  }
  std::copy(m_rxFrame, m_rxFrame + m_nRxLen, m_done);
  m_completed = FrameView{m_done, m_nRxLen, m_nGivenBack};
  m_nRxLen = 0;
  m_expect = Expect::Sync1;
}

}  // namespace quorvel
