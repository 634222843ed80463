/*
 * Finds the DPI to draw at: the window's own where user32 exports GetDpiForWindow, otherwise the
 * screen's. A step that yields nothing falls through to the next, ending at kDefaultDpi, so the
 * result is above zero.
 */
#include "framework/Dpi.h"

#include "framework/Gdi.h"

namespace framework {

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

// Windows 10 1607 and later; null before.
GetDpiForWindowFn GetDpiForWindowFunction() {
  // Looked up on the first call only; a null result is kept as well.
  static const GetDpiForWindowFn function = [] {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<GetDpiForWindowFn>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForWindow")))
                  : nullptr;
  }();
  return function;
}

}  // namespace

int SystemDpi() {
  CWindowDC screen(nullptr);
  const int dpi = screen.Get() ? GetDeviceCaps(screen.Get(), LOGPIXELSY) : 0;
  return dpi > 0 ? dpi : kDefaultDpi;
}

int WindowDpi(HWND hwnd) {
  if (hwnd != nullptr) {
    if (GetDpiForWindowFn getDpiForWindow = GetDpiForWindowFunction()) {
      const UINT dpi = getDpiForWindow(hwnd);
      if (dpi > 0) return static_cast<int>(dpi);
    }
  }
  return SystemDpi();
}

}  // namespace framework
