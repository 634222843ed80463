// Owners for kernel objects, overlapped records and the scoped lock the serial port uses.
//
// CHandle owns one HANDLE and closes it in its destructor (framework/Owner.h). Empty is
// nullptr: CreateFile's INVALID_HANDLE_VALUE is stored as empty too, so one test
// (`if (handle)`) fits every creation call. Move-only, so each handle has exactly one owner.
#pragma once

#include <windows.h>

#include "framework/Owner.h"

namespace framework {

using CHandle = COwner<KernelObject>;

// A manual-reset, unnamed event with default security, not signalled; empty on failure.
inline CHandle MakeManualResetEvent() { return CHandle(::CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

// One overlapped record paired with its own event (manual-reset, not signalled; empty when it
// could not be created). Neither copied nor moved: the system holds the record's address while
// an operation on it is pending, and its owner must not let it go before that has ended.
class COverlappedIo {
 public:
  COverlappedIo() : m_event(MakeManualResetEvent()) { m_record.hEvent = m_event.Get(); }
  COverlappedIo(const COverlappedIo&) = delete;
  COverlappedIo& operator=(const COverlappedIo&) = delete;

  explicit operator bool() const { return static_cast<bool>(m_event); }
  OVERLAPPED* Record() { return &m_record; }
  HANDLE Event() const { return m_event.Get(); }
  // A device without a position reads and writes at offset 0: set before each operation.
  void Rewind() {
    m_record.Offset = 0;
    m_record.OffsetHigh = 0;
  }

 private:
  CHandle m_event;
  OVERLAPPED m_record{};
};

// A critical section for the object's whole life.
class CCriticalSection {
 public:
  CCriticalSection() { ::InitializeCriticalSection(&m_section); }
  ~CCriticalSection() { ::DeleteCriticalSection(&m_section); }
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  void Enter() { ::EnterCriticalSection(&m_section); }
  // True when it was free and is now held by this thread.
  bool TryEnter() { return ::TryEnterCriticalSection(&m_section) != FALSE; }
  void Leave() { ::LeaveCriticalSection(&m_section); }

 private:
  CRITICAL_SECTION m_section;
};

// Holds a critical section from construction to destruction, or to an earlier Unlock (so
// that, for example, a failure can be shown outside the lock).
class CLock {
 public:
  explicit CLock(CCriticalSection& section) : m_pSection(&section) { section.Enter(); }
  ~CLock() { Unlock(); }
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  void Unlock() {
    if (m_pSection) m_pSection->Leave();
    m_pSection = nullptr;
  }

 private:
  CCriticalSection* m_pSection;
};

}  // namespace framework
