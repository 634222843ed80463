// Display scaling. Sizes the program draws itself (fonts made with pixel heights, offsets,
// pictures) are given in 96-dpi units and scaled to the window's DPI as Windows scales them:
// value * dpi / 96, rounded as MulDiv rounds. At 96 dpi every size stays as given.
//
// The window's DPI comes from GetDpiForWindow where Windows has it (10, version 1607 on: the
// DPI of the monitor the window is on, for a per-monitor aware program); it is looked up at
// run time, so the program still starts on Windows 7 and 8, where the DPI is the system's one
// (the screen's LOGPIXELSY).
#pragma once

#include <windows.h>

namespace framework {

constexpr int kDefaultDpi = 96;

// `value` (96-dpi units) at `dpi`.
inline int ScaleForDpi(int value, int dpi) { return MulDiv(value, dpi, kDefaultDpi); }

// One paint's scale: sizes in 96-dpi units to pixels at `dpi`.
class CDpiScale {
 public:
  explicit CDpiScale(int dpi) : m_nDpi(dpi) {}
  int operator()(int value) const { return ScaleForDpi(value, m_nDpi); }

 private:
  int m_nDpi;
};

// The DPI `hwnd` is shown at; for a null window, the system's.
int WindowDpi(HWND hwnd);

// The system's DPI (the screen's LOGPIXELSY): what Windows 7 and 8 draw every window at.
int SystemDpi();

}  // namespace framework
