// The banner across the top of the main dialog: the template's picture control. Its bitmap is
// drawn for 96 dpi (100 %), and the control takes the bitmap's size; at another display
// scaling the control grows with the DPI (the bitmap's size * dpi / 96, at the place the
// template gives its corner) and shows a picture of exactly that size, made from the banner
// drawn at twice the size and scaled down (halftone: pixels averaged, not dropped), so it is as
// sharp as the dialog around it. At 96 dpi it shows the resource bitmap, pixel for pixel.
#pragma once

#include <windows.h>

#include "framework/Gdi.h"

namespace quorvel {

class CBanner {
 public:
  CBanner() = default;
  CBanner(const CBanner&) = delete;
  CBanner& operator=(const CBanner&) = delete;

  // Sizes the banner control of `dialog` for `dpi` and gives it its picture of that size.
  // False when the dialog has no banner or no picture could be made.
  bool Fit(HWND dialog, int dpi);

  // The banner control of `dialog` (the picture control showing a bitmap); null if none.
  static HWND FindControl(HWND dialog);
  // The banner's size at `dpi`: the 96-dpi bitmap's, scaled.
  static SIZE SizeAt(int dpi);

 private:
  // The picture the control shows, once one has been made; deleted when the next replaces it.
  framework::CGdiObject<HBITMAP> m_bitmap;
};

}  // namespace quorvel
