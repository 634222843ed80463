// Small owners for painting and for reading pixels: the paint context, a window's (or the
// screen's) device context, a memory device context, GDI objects (fonts, brushes, bitmaps), and
// selections and text colours that are put back when the scope ends. One owner for each kind of
// handle, each released the way its kind must be.
#pragma once

#include <windows.h>

namespace framework {

class CWnd;

// BeginPaint on construction, EndPaint on destruction.
class CPaintDC {
 public:
  explicit CPaintDC(HWND hwnd) : m_hWnd(hwnd), m_hDC(BeginPaint(hwnd, &m_ps)) {}
  ~CPaintDC() { EndPaint(m_hWnd, &m_ps); }
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  HDC Handle() const { return m_hDC; }
  const PAINTSTRUCT& PaintStruct() const { return m_ps; }

 private:
  HWND m_hWnd;
  PAINTSTRUCT m_ps{};
  HDC m_hDC;
};

// GetDC on construction, ReleaseDC on destruction. A null window is the whole screen.
class CWindowDC {
 public:
  explicit CWindowDC(HWND hwnd) : m_hWnd(hwnd), m_hDC(GetDC(hwnd)) {}
  ~CWindowDC() {
    if (m_hDC) ReleaseDC(m_hWnd, m_hDC);
  }
  CWindowDC(const CWindowDC&) = delete;
  CWindowDC& operator=(const CWindowDC&) = delete;
  HDC Handle() const { return m_hDC; }

 private:
  HWND m_hWnd;
  HDC m_hDC;
};

// A memory device context like `like` (null: like the screen), deleted on destruction.
class CMemoryDC {
 public:
  explicit CMemoryDC(HDC like) : m_hDC(CreateCompatibleDC(like)) {}
  ~CMemoryDC() {
    if (m_hDC) DeleteDC(m_hDC);
  }
  CMemoryDC(const CMemoryDC&) = delete;
  CMemoryDC& operator=(const CMemoryDC&) = delete;
  HDC Handle() const { return m_hDC; }

 private:
  HDC m_hDC;
};

// Owns a GDI object (font, brush, bitmap) and deletes it on destruction.
template <class Handle>
class CGdiObject {
 public:
  explicit CGdiObject(Handle handle) : m_handle(handle) {}
  ~CGdiObject() {
    if (m_handle) DeleteObject(m_handle);
  }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  Handle Get() const { return m_handle; }

 private:
  Handle m_handle;
};

// A font by face, character height (negative = character height rather than cell height)
// and weight, default character set, every other attribute zero. The face goes to the system
// as a wide string, so that its name means the same font whatever the system's code page.
class CFont : public CGdiObject<HFONT> {
 public:
  CFont(const wchar_t* face, int height, int weight)
      : CGdiObject(CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face)) {}
};

class CSolidBrush : public CGdiObject<HBRUSH> {
 public:
  explicit CSolidBrush(COLORREF colour) : CGdiObject(CreateSolidBrush(colour)) {}
};

// Selects an object into a DC and selects the previous one back on destruction.
class CSelectGuard {
 public:
  CSelectGuard(HDC dc, HGDIOBJ object) : m_hDC(dc), m_hPrevious(SelectObject(dc, object)) {}
  ~CSelectGuard() { SelectObject(m_hDC, m_hPrevious); }
  CSelectGuard(const CSelectGuard&) = delete;
  CSelectGuard& operator=(const CSelectGuard&) = delete;

 private:
  HDC m_hDC;
  HGDIOBJ m_hPrevious;
};

// Sets the text colour and puts the previous one back on destruction.
class CTextColorGuard {
 public:
  CTextColorGuard(HDC dc, COLORREF colour) : m_hDC(dc), m_previous(SetTextColor(dc, colour)) {}
  ~CTextColorGuard() { SetTextColor(m_hDC, m_previous); }
  CTextColorGuard(const CTextColorGuard&) = delete;
  CTextColorGuard& operator=(const CTextColorGuard&) = delete;

 private:
  HDC m_hDC;
  COLORREF m_previous;
};

}  // namespace framework
