#include "app/Banner.h"

#include <utility>

#include "framework/Dpi.h"
#include "framework/Gdi.h"
#include "framework/Wnd.h"
#include "res/resource.h"

namespace quorvel {

namespace {

// A 24-bit bitmap of `width` x `height` with `source` scaled into it (halftone).
framework::CGdiObject<HBITMAP> ScaledCopy(HBITMAP source, int width, int height) {
  BITMAP from{};
  if (GetObjectW(source, sizeof from, &from) == 0) return framework::CGdiObject<HBITMAP>(nullptr);
  framework::CWindowDC screen(nullptr);
  framework::CMemoryDC sourceDc(screen.Get());
  framework::CMemoryDC targetDc(screen.Get());
  void* bits = nullptr;
  framework::CGdiObject<HBITMAP> target =
      framework::MakeBitmapSection(screen.Get(), width, height, 24, framework::Rows::BottomUp, &bits);
  if (!target) return target;
  framework::CSelectGuard selectSource(sourceDc.Get(), source);
  framework::CSelectGuard selectTarget(targetDc.Get(), target.Get());
  SetStretchBltMode(targetDc.Get(), HALFTONE);
  SetBrushOrgEx(targetDc.Get(), 0, 0, nullptr);  // as HALFTONE requires
  StretchBlt(targetDc.Get(), 0, 0, width, height, sourceDc.Get(), 0, 0, from.bmWidth, from.bmHeight, SRCCOPY);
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
framework::CGdiObject<HBITMAP> PictureFor(SIZE size) {
  framework::CGdiObject<HBITMAP> small(LoadBitmapResource(IDB_BANNER));
  if (size.cx == kBannerSize.cx && size.cy == kBannerSize.cy && small) {
    return framework::CGdiObject<HBITMAP>(
        static_cast<HBITMAP>(CopyImage(small.Get(), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  }
  framework::CGdiObject<HBITMAP> large(LoadBitmapResource(IDB_BANNER_LARGE));
  HBITMAP source = large ? large.Get() : small.Get();
  return source != nullptr ? ScaledCopy(source, size.cx, size.cy) : framework::CGdiObject<HBITMAP>(nullptr);
}

}  // namespace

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
  framework::CGdiObject<HBITMAP> picture = PictureFor(size);
  if (!picture) return false;
  // The corner stays where the dialog placed it.
  SetWindowPos(control, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The control hands back the picture it showed: ours from an earlier fit (deleted as the new
  // one takes its place), or the one it loaded from the template, ours to delete now.
  auto previous = reinterpret_cast<HBITMAP>(
      SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(picture.Get())));
  if (previous != nullptr && previous != picture.Get() && previous != m_bitmap.Get()) DeleteObject(previous);
  m_bitmap = std::move(picture);
  InvalidateRect(control, nullptr, TRUE);
  return true;
}

}  // namespace quorvel
