// What the drive sees of a window: a 24-bit picture of its screen rectangle, and the readings
// an operator makes from it (a button's text drawn enabled, the digits on the pressure screen).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::drive {

// Rows bottom-up and padded to four bytes, blue-green-red: the layout of a BMP file.
struct Picture {
  RECT rect{};  // screen coordinates
  std::vector<uint8_t> bits;

  bool Empty() const { return bits.empty(); }
  int Width() const { return rect.right - rect.left; }
  int Height() const { return rect.bottom - rect.top; }
  size_t Stride() const { return (static_cast<size_t>(Width()) * 3 + 3) & ~size_t{3}; }
  // The pixel at a screen point inside rect, as blue, green, red.
  const uint8_t* At(int x, int y) const;
};

// Copies the screen's pixels in `rect` from `dc`; empty when that fails.
Picture CapturePicture(HDC dc, const RECT& rect);
// The window's screen rectangle, as the display shows it now.
Picture CaptureWindow(HWND wnd);
bool SaveBmp(const Picture& picture, const std::string& path);

// Whether both pictures show the same pixels in `area` (screen coordinates); `area` must lie
// inside both.
bool SameArea(const Picture& a, const Picture& b, const RECT& area);
bool SamePicture(const Picture& a, const Picture& b);

// Whether the middle of `area` (screen coordinates) holds black text: a button's text drawn
// enabled (a disabled one's is grey), a status pane's text.
bool ShowsBlackText(const Picture& picture, const RECT& area);

// The digits the pressure screen at `screen` (screen coordinates) shows: the white glyphs of a
// single line, counted as runs of columns. 0 for an empty screen and for the result view,
// whose values stand on three lines.
int PressureDigits(const Picture& picture, const RECT& screen);

}  // namespace quorvel::drive
