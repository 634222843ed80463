// A picture to draw into and read back pixel by pixel: a top-down 32-bit DIB section selected
// into a memory DC of its own, filled with one colour. The panel tests draw each view into one
// and look at where each text colour landed, or compare the bytes with another picture.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/Gdi.h"

namespace quorvel::winsupport {

class CCanvas {
 public:
  CCanvas(int width, int height, COLORREF fill = RGB(0, 0, 0))
      : m_width(width), m_height(height), m_dc(nullptr),
        m_bitmap(framework::MakeBitmapSection(m_dc.Get(), width, height, 32, framework::Rows::TopDown,
                                              reinterpret_cast<void**>(&m_bits))) {
    m_previous = SelectObject(m_dc.Get(), m_bitmap.Get());
    Fill(Rect(), fill);
  }
  ~CCanvas() { SelectObject(m_dc.Get(), m_previous); }
  CCanvas(const CCanvas&) = delete;
  CCanvas& operator=(const CCanvas&) = delete;

  HDC Dc() const { return m_dc.Get(); }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  RECT Rect() const { return RECT{0, 0, m_width, m_height}; }
  void Fill(const RECT& area, COLORREF colour) const {
    framework::CSolidBrush brush(colour);
    FillRect(m_dc.Get(), &area, brush.Get());
  }

  COLORREF At(int x, int y) const {
    const uint32_t p = m_bits[y * m_width + x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  // Smallest rectangle (inclusive) holding every pixel of `colour` in rows [top, bottom);
  // left > right when there is none.
  RECT BoundsOf(COLORREF colour, int top = 0, int bottom = -1) const {
    if (bottom < 0) bottom = m_height;
    RECT box{m_width, m_height, -1, -1};
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < m_width; ++x)
        if (At(x, y) == colour) {
          box.left = std::min<LONG>(box.left, x);
          box.top = std::min<LONG>(box.top, y);
          box.right = std::max<LONG>(box.right, x);
          box.bottom = std::max<LONG>(box.bottom, y);
        }
    return box;
  }
  // First rows of the runs of rows that hold `colour`.
  std::vector<int> RowBandStarts(COLORREF colour) const {
    std::vector<int> starts;
    bool inside = false;
    for (int y = 0; y < m_height; ++y) {
      bool found = false;
      for (int x = 0; x < m_width && !found; ++x) found = At(x, y) == colour;
      if (found && !inside) starts.push_back(y);
      inside = found;
    }
    return starts;
  }
  std::vector<uint32_t> Pixels() const {
    GdiFlush();
    return std::vector<uint32_t>(m_bits, m_bits + m_width * m_height);
  }
  // The picture as bytes (blue, green, red, unused per pixel), to keep or compare whole.
  std::string Bytes() const {
    GdiFlush();
    return std::string(reinterpret_cast<const char*>(m_bits), static_cast<size_t>(m_width) * m_height * 4);
  }

 private:
  int m_width, m_height;
  uint32_t* m_bits = nullptr;  // made with the bitmap, so declared before it
  framework::CMemoryDC m_dc;
  framework::CGdiObject<HBITMAP> m_bitmap;
  HGDIOBJ m_previous = nullptr;
};

}  // namespace quorvel::winsupport
