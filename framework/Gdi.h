// Small owners for painting and for reading pixels: the paint context, a window's (or the
// screen's) device context, a memory device context, GDI objects (fonts, brushes, bitmaps), and
// selections and text colours that are put back when the scope ends. One owner for each kind of
// handle, each released the way its kind must be: the single handles through COwner
// (framework/Owner.h); the paint context and a window's device context hold their window too,
// which their release needs. Each hands out its handle with Get(). And the one way a bitmap
// section is made.
#pragma once

#include <windows.h>

#include "framework/Owner.h"

namespace framework {

class CWnd;

// BeginPaint on construction, EndPaint on destruction.
class CPaintDC {
 public:
  explicit CPaintDC(HWND hwnd) : m_hWnd(hwnd), m_hDC(BeginPaint(hwnd, &m_ps)) {}
  ~CPaintDC() { EndPaint(m_hWnd, &m_ps); }
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  HDC Get() const { return m_hDC; }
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
  HDC Get() const { return m_hDC; }

 private:
  HWND m_hWnd;
  HDC m_hDC;
};

// A memory device context like `like` (null: like the screen), deleted on destruction.
class CMemoryDC : public COwner<MemoryDc> {
 public:
  explicit CMemoryDC(HDC like) : COwner(CreateCompatibleDC(like)) {}
};

// Owns a GDI object (font, brush, bitmap) and deletes it on destruction.
template <class Handle>
using CGdiObject = COwner<GdiObject<Handle>>;

// The order of a bitmap's pixel rows: bottom-up, as a BMP file keeps them, or top-down (row y
// is the y-th row of the picture, as one reads it).
enum class Rows { BottomUp, TopDown };

// The header of an uncompressed bitmap of `width` x `height` pixels, `bitsPerPixel` (24 or 32)
// each: what a bitmap section is made from, and what GetDIBits and a BMP file read it by.
inline BITMAPINFO BitmapInfo(int width, int height, WORD bitsPerPixel, Rows rows) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = rows == Rows::TopDown ? -height : height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = bitsPerPixel;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// A bitmap section of that form for `dc` (null: the screen), its pixels at `*bits` for as
// long as it lives; empty (and `*bits` null) when it could not be made.
inline CGdiObject<HBITMAP> MakeBitmapSection(HDC dc, int width, int height, WORD bitsPerPixel, Rows rows,
                                             void** bits) {
  const BITMAPINFO info = BitmapInfo(width, height, bitsPerPixel, rows);
  *bits = nullptr;
  return CGdiObject<HBITMAP>(CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0));
}

// A font by face, character height (negative = character height rather than cell height)
// and weight, default character set, every other attribute zero. The face goes to the system
// as a wide string, so that its name means the same font whatever the system's code page.
class CFont : public CGdiObject<HFONT> {
 public:
  CFont(const wchar_t* face, int height, int weight)
      : CGdiObject<HFONT>(CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face)) {}
};

class CSolidBrush : public CGdiObject<HBRUSH> {
 public:
  explicit CSolidBrush(COLORREF colour) : CGdiObject<HBRUSH>(CreateSolidBrush(colour)) {}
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
