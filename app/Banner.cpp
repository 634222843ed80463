#include "app/Banner.h"

#include "framework/Dpi.h"
#include "framework/Gdi.h"
#include "framework/Wnd.h"
#include "res/resource.h"

namespace quorvel {

namespace {

// A 24-bit bitmap of `width` x `height` with `source` scaled into it (halftone).
HBITMAP ScaledCopy(HBITMAP source, int width, int height) {
  BITMAP from{};
  if (GetObjectW(source, sizeof from, &from) == 0) return nullptr;
  framework::CWindowDC screen(nullptr);
  framework::CMemoryDC sourceDc(screen.Handle());
  framework::CMemoryDC targetDc(screen.Handle());
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP target = CreateDIBSection(screen.Handle(), &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (target == nullptr) return nullptr;
  framework::CSelectGuard selectSource(sourceDc.Handle(), source);
  framework::CSelectGuard selectTarget(targetDc.Handle(), target);
  SetStretchBltMode(targetDc.Handle(), HALFTONE);
  SetBrushOrgEx(targetDc.Handle(), 0, 0, nullptr);  // as HALFTONE requires
  StretchBlt(targetDc.Handle(), 0, 0, width, height, sourceDc.Handle(), 0, 0, from.bmWidth, from.bmHeight, SRCCOPY);
  return target;
}

HBITMAP LoadBitmapResource(int id) {
  return static_cast<HBITMAP>(
      LoadImageW(framework::ModuleInstance(), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

// The banner's bitmap as drawn for 96 dpi (IDB_BANNER).
constexpr SIZE kBannerSize{289, 32};

// The picture for a control of `size`: the 96-dpi bitmap itself where that is the size,
// otherwise the large one scaled (or, should it be missing, the small one).
HBITMAP PictureFor(SIZE size) {
  framework::CGdiObject<HBITMAP> small(LoadBitmapResource(IDB_BANNER));
  if (size.cx == kBannerSize.cx && size.cy == kBannerSize.cy && small.Get() != nullptr) {
    return static_cast<HBITMAP>(CopyImage(small.Get(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  }
  framework::CGdiObject<HBITMAP> large(LoadBitmapResource(IDB_BANNER_LARGE));
  HBITMAP source = large.Get() != nullptr ? large.Get() : small.Get();
  return source != nullptr ? ScaledCopy(source, size.cx, size.cy) : nullptr;
}

}  // namespace

CBanner::~CBanner() {
  if (m_hBitmap != nullptr) DeleteObject(m_hBitmap);
}

HWND CBanner::FindControl(HWND dialog) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t className[16] = L"";
    GetClassNameW(child, className, 16);
    const LONG_PTR style = GetWindowLongPtrW(child, GWL_STYLE);
    if (lstrcmpiW(className, L"Static") == 0 && (style & SS_TYPEMASK) == SS_BITMAP) return child;
  }
  return nullptr;
}

SIZE CBanner::SizeAt(int dpi) {
  return SIZE{framework::ScaleForDpi(kBannerSize.cx, dpi), framework::ScaleForDpi(kBannerSize.cy, dpi)};
}

bool CBanner::Fit(HWND dialog, int dpi) {
  HWND control = FindControl(dialog);
  if (control == nullptr) return false;
  const SIZE size = SizeAt(dpi);
  HBITMAP picture = PictureFor(size);
  if (picture == nullptr) return false;
  // The corner stays where the dialog placed it.
  SetWindowPos(control, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The control hands back the picture it showed: the one it loaded from the template, or
  // ours from an earlier fit. Either is ours to delete now.
  auto previous = reinterpret_cast<HBITMAP>(
      SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture)));
  if (previous != nullptr && previous != picture) DeleteObject(previous);
  m_hBitmap = picture;
  InvalidateRect(control, nullptr, TRUE);
  return true;
}

}  // namespace quorvel
