/*
 * Captures parts of the screen as 24-bit pixels and answers questions about them, for checking
 * what a window shows. Pixels are stored bottom row first, as a BMP file wants them, and keep the
 * rectangle they were copied from, so the checks take coordinates of the captured surface and At
 * translates them. A failed capture gives an empty picture.
 */
#include "Picture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/Gdi.h"

namespace quorvel::drive {

namespace {

constexpr uint8_t kInkLevel = 0x40;    // darker in every channel: black text
constexpr uint8_t kWhiteLevel = 0xE0;  // brighter in every channel: the screen's value colour

BITMAPINFOHEADER HeaderOf(const Picture& picture) {
  return framework::BitmapInfo(picture.Width(), picture.Height(), 24, framework::Rows::BottomUp).bmiHeader;
}

// `area` clipped to the picture.
RECT Inside(const Picture& picture, const RECT& area) {
  // Without any overlap the result is an all-zero rectangle, over which the pixel loops below run
  // zero times.
  RECT clipped{};
  if (!IntersectRect(&clipped, &picture.rect, &area)) return RECT{};
  return clipped;
}

bool IsWhite(const uint8_t* p) { return p[0] >= kWhiteLevel && p[1] >= kWhiteLevel && p[2] >= kWhiteLevel; }
bool IsInk(const uint8_t* p) { return p[0] < kInkLevel && p[1] < kInkLevel && p[2] < kInkLevel; }

// Counts the runs of true values.
int Runs(const std::vector<bool>& marks) {
  int runs = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    // A run is counted at its first true value: 0 1 1 0 1 gives 2.
    if (marks[i] && (i == 0 || !marks[i - 1])) ++runs;
  }
  return runs;
}

}  // namespace

// The bottom row comes first in memory. With top 100 and bottom 110, y = 109 is row 0 and y = 100
// is row 9. There is no bounds check: the point must lie inside `rect`, which callers ensure by
// clipping or comparing first.
const uint8_t* Picture::At(int x, int y) const {
  const size_t row = static_cast<size_t>(rect.bottom - 1 - y);
  return bits.data() + row * Stride() + static_cast<size_t>(x - rect.left) * 3;
}

Picture CapturePicture(HDC dc, const RECT& rect) {
  Picture picture;
  picture.rect = rect;
  if (picture.Width() <= 0 || picture.Height() <= 0) return Picture{};
  framework::CMemoryDC memory(dc);
  void* bits = nullptr;
  const framework::CGdiObject<HBITMAP> bitmap =
      framework::MakeBitmapSection(dc, picture.Width(), picture.Height(), 24, framework::Rows::BottomUp, &bits);
  if (!memory || !bitmap || !bits) return Picture{};
  {
    framework::CSelectGuard select(memory.Get(), bitmap.Get());
    if (!BitBlt(memory.Get(), 0, 0, picture.Width(), picture.Height(), dc, rect.left, rect.top, SRCCOPY)) {
      return Picture{};
    }
  }
  // GDI may batch drawing calls, so the copy has to be finished before the bitmap's memory is read
  // directly.
  GdiFlush();
  const auto* first = static_cast<const uint8_t*>(bits);
  // Copied out because the bitmap owns this memory and is destroyed on return.
  picture.bits.assign(first, first + picture.Stride() * static_cast<size_t>(picture.Height()));
  return picture;
}

// Copies from the screen at the window's position instead of asking the window to paint, so
// anything covering it is in the picture too.
Picture CaptureWindow(HWND wnd) {
  RECT rect{};
  if (!GetWindowRect(wnd, &rect)) return Picture{};
  const framework::CWindowDC screen(nullptr);
  if (!screen.Get()) return Picture{};
  return CapturePicture(screen.Get(), rect);
}

bool SaveBmp(const Picture& picture, const std::string& path) {
  if (picture.Empty()) return false;
  const BITMAPINFOHEADER header = HeaderOf(picture);
  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
  // The headers take 14 + 40 = 54 bytes, so a picture with 300 bytes of pixels gives a file size
  // of 354.
  file.bfSize = file.bfOffBits + static_cast<DWORD>(picture.bits.size());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(&file, sizeof(file), 1, f) == 1 && std::fwrite(&header, sizeof(header), 1, f) == 1 &&
                       std::fwrite(picture.bits.data(), picture.bits.size(), 1, f) == 1;
  // fclose stands first so that the file is closed even after a failed write; its own result
  // counts because buffered data may fail to reach the disk only then.
  return std::fclose(f) == 0 && written;
}

bool SameArea(const Picture& a, const Picture& b, const RECT& area) {
  const RECT inA = Inside(a, area), inB = Inside(b, area);
  // An area reaching outside either picture counts as different, which also keeps At within
  // bounds. The pictures themselves may cover different rectangles.
  if (!EqualRect(&inA, &area) || !EqualRect(&inB, &area)) return false;
  const size_t rowBytes = static_cast<size_t>(area.right - area.left) * 3;
  for (int y = area.top; y < area.bottom; ++y) {
    if (std::memcmp(a.At(area.left, y), b.At(area.left, y), rowBytes) != 0) return false;
  }
  return true;
}

bool SamePicture(const Picture& a, const Picture& b) {
  // Two failed captures are both empty and must not pass as equal.
  return !a.Empty() && EqualRect(&a.rect, &b.rect) && a.bits == b.bits;
}

bool ShowsBlackText(const Picture& picture, const RECT& area) {
  const int w = area.right - area.left, h = area.bottom - area.top;
  // The middle, clear of borders and a focus frame.
  const RECT middle = Inside(picture, RECT{area.left + w / 4, area.top + h / 3, area.right - w / 4, area.bottom - h / 3});
  for (int y = middle.top; y < middle.bottom; ++y) {
    for (int x = middle.left; x < middle.right; ++x) {
      if (IsInk(picture.At(x, y))) return true;
    }
  }
  return false;
}

// Counts digits by projecting the white pixels onto both axes. White columns 3 to 8, 12 to 17 and
// 21 to 26 form three runs, hence 3 digits. This relies on a dark column between neighbouring
// digits and none inside a digit.
int PressureDigits(const Picture& picture, const RECT& screen) {
  const RECT area = Inside(picture, screen);
  std::vector<bool> rows(static_cast<size_t>(std::max(0L, area.bottom - area.top)), false);
  std::vector<bool> columns(static_cast<size_t>(std::max(0L, area.right - area.left)), false);
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (!IsWhite(picture.At(x, y))) continue;
      rows[static_cast<size_t>(y - area.top)] = true;
      columns[static_cast<size_t>(x - area.left)] = true;
    }
  }
  // The digits must form a single band of rows. No white at all, or white in two separate bands,
  // gives 0.
  if (Runs(rows) != 1) return 0;
  return Runs(columns);
}

}  // namespace quorvel::drive
