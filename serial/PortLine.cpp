/*
 * Bounds the wait for a lock by polling it against a deadline.
 */
#include "serial/PortLine.h"

CBoundedLock::CBoundedLock(framework::CCriticalSection& section, DWORD boundMs) {
  const ULONGLONG giveUpAt = GetTickCount64() + boundMs;
  for (;;) {
    if (section.TryEnter()) {
      m_pSection = &section;
      return;
    }
    // Tested after the attempt, so a bound of 0 still tries once.
    if (GetTickCount64() >= giveUpAt) return;
    Sleep(1);
  }
}

void CBoundedLock::Unlock() {
  if (m_pSection) m_pSection->Leave();
  m_pSection = nullptr;
}
