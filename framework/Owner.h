// COwner: the one owner of one system handle, released in its destructor the way its kind must be.
// Every handle kind the program keeps beyond one call (kernel objects, GDI objects, memory device
// contexts, registry keys) is held by one, so that each is released exactly once, by whoever
// holds it last: move-only, with Get() to use it, Reset() to take another and Release() to give
// it up unreleased.
//
// A kind is a small struct: `Handle` (the handle's type), `Free(handle)` (releases one that is
// not empty) and `Adopt(handle)` (the empty value is nullptr; a kind whose creation calls report
// failure with another value maps that to nullptr here, so one test, `if (owner)`, fits them all).
#pragma once

#include <windows.h>

namespace framework {

template <class Kind>
class COwner {
 public:
  using Handle = typename Kind::Handle;

  COwner() = default;
  explicit COwner(Handle handle) : m_handle(Kind::Adopt(handle)) {}
  ~COwner() { Reset(); }
  COwner(COwner&& other) noexcept : m_handle(other.Release()) {}
  COwner& operator=(COwner&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  COwner(const COwner&) = delete;
  COwner& operator=(const COwner&) = delete;

  Handle Get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }
  // Releases the handle held (if any) and takes `handle`.
  void Reset(Handle handle = nullptr) {
    if (m_handle != nullptr) Kind::Free(m_handle);
    m_handle = Kind::Adopt(handle);
  }
  // Gives up ownership without releasing.
  Handle Release() {
    Handle handle = m_handle;
    m_handle = nullptr;
    return handle;
  }

 private:
  Handle m_handle = nullptr;
};

// A kind whose empty value is nullptr alone.
template <class H>
struct NullIsEmpty {
  using Handle = H;
  static H Adopt(H handle) { return handle; }
};

// Kernel objects: events, threads, processes, devices. CreateFile reports failure as
// INVALID_HANDLE_VALUE, stored as empty.
struct KernelObject {
  using Handle = HANDLE;
  static HANDLE Adopt(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }
  static void Free(HANDLE handle) { ::CloseHandle(handle); }
};

// Fonts, brushes, bitmaps.
template <class H>
struct GdiObject : NullIsEmpty<H> {
  static void Free(H handle) { ::DeleteObject(handle); }
};

// A memory device context (CreateCompatibleDC).
struct MemoryDc : NullIsEmpty<HDC> {
  static void Free(HDC dc) { ::DeleteDC(dc); }
};

// An open registry key.
struct RegistryKey : NullIsEmpty<HKEY> {
  static void Free(HKEY key) { ::RegCloseKey(key); }
};

}  // namespace framework
