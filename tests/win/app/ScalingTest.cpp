// The main dialog at the display scaling the prefix is set to (CTest runs this program at 96,
// 120, 144 and 192 dpi, through at-dpi.sh; QUORVEL_EXPECTED_DPI names the DPI meant): the
// pressure screen draws its texts at their 96-dpi sizes and places scaled by dpi / 96, none
// cut off by the panel; the banner fills its control; and when Windows announces another DPI
// (WM_DPICHANGED), the dialog takes the suggested rectangle and the screen draws at that DPI.
//
// What the screen should show is drawn here as a reference of the test's own, from the expected
// 96-dpi values (face, character height, weight, offsets), each scaled as Windows scales
// (MulDiv), without clipping: drawn apart from the program's code, so that a size or an offset
// left unscaled there shows as ink in another place. The screen's own drawing must put the ink
// of each text where that reference puts it (+-1 px).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "Canvas.h"
#include "DialogTest.h"
#include "PanelColours.h"
#include "app/Banner.h"
#include "app/QuorvelDlg.h"
#include "display/BPScreenWnd.h"
#include "framework/Gdi.h"
#include "res/resource.h"
#include "res/texts.h"

namespace texts = quorvel::texts;

namespace {

using namespace quorvel::winsupport::panel;  // kBlue, kWhite, kGrey, kYellow
constexpr COLORREF kTextColours[] = {kWhite, kGrey, kYellow};
// Room around the panel in the pictures: whatever the panel draws outside itself shows there.
constexpr int kMargin = 40;

int ExpectedDpi() {
  const char* value = std::getenv("QUORVEL_EXPECTED_DPI");
  return value != nullptr ? std::atoi(value) : 96;
}

int Scaled(int value, int dpi) { return MulDiv(value, dpi, 96); }

using Canvas = quorvel::winsupport::CCanvas;

// Pixels of any text colour outside `inside`.
int TextPixelsOutside(const Canvas& canvas, const RECT& inside) {
  int count = 0;
  for (int y = 0; y < canvas.Height(); ++y)
    for (int x = 0; x < canvas.Width(); ++x) {
      if (x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom) continue;
      const COLORREF c = canvas.At(x, y);
      count += std::count(std::begin(kTextColours), std::end(kTextColours), c) > 0 ? 1 : 0;
    }
  return count;
}

bool HasInk(const RECT& box) { return box.left <= box.right; }
int InkHeight(const RECT& box) { return HasInk(box) ? box.bottom - box.top + 1 : 0; }

// Bounds of `colour` in `picture`, leaving out the pixels where `others` has that colour: one
// text's ink when its neighbours' expected ink is taken away (a descender of one result line
// reaches into the rows of the next in some fonts, as Tahoma's "g" at 120 dpi).
RECT BoundsWithout(const Canvas& picture, const Canvas& others, COLORREF colour) {
  RECT box{picture.Width(), picture.Height(), -1, -1};
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x)
      if (picture.At(x, y) == colour && others.At(x, y) != colour) {
        box.left = std::min<LONG>(box.left, x), box.right = std::max<LONG>(box.right, x);
        box.top = std::min<LONG>(box.top, y), box.bottom = std::max<LONG>(box.bottom, y);
      }
  return box;
}

std::string Describe(const RECT& r) {
  char text[64];
  std::snprintf(text, sizeof text, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
  return text;
}

void ExpectSameInk(const RECT& drawn, const RECT& reference, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(HasInk(reference));
  ASSERT_TRUE(HasInk(drawn)) << "nothing drawn";
  const std::string both = "drawn " + Describe(drawn) + ", reference " + Describe(reference);
  EXPECT_NEAR(drawn.left, reference.left, 1) << both;
  EXPECT_NEAR(drawn.top, reference.top, 1) << both;
  EXPECT_NEAR(drawn.right, reference.right, 1) << both;
  EXPECT_NEAR(drawn.bottom, reference.bottom, 1) << both;
}

// The reference drawing of the panel, each text alone, at `dpi`, with the client area at
// (kMargin, kMargin) and `width` x `height`. Nothing is clipped.
class CReferencePanel {
 public:
  CReferencePanel(int dpi, int width, int height) : m_dpi(dpi), m_width(width), m_height(height) {}

  void Caption(Canvas& canvas, const char* caption) const {
    framework::CFont font(L"Tahoma", -S(12), 500);
    Text(canvas, font, kYellow, [&] {
      TextOutA(canvas.Dc(), kMargin + S(4), kMargin + S(4), caption, static_cast<int>(std::strlen(caption)));
    });
  }
  void ResultLine(Canvas& canvas, int line, const char* text) const {
    static constexpr int kTops[] = {30, 52, 74};
    framework::CFont font(L"Tahoma", -S(18), 700);
    Text(canvas, font, kWhite, [&] {
      TextOutA(canvas.Dc(), kMargin + S(20), kMargin + S(kTops[line]), text, static_cast<int>(std::strlen(text)));
    });
  }
  // The live pressure centred below the caption's height, then its unit to the right.
  void Pressure(Canvas& canvas, uint16_t value, bool unit) const {
    SIZE caption{};
    {
      framework::CFont font(L"Tahoma", -S(12), 500);
      framework::CSelectGuard select(canvas.Dc(), font.Get());
      caption = Measure(canvas.Dc(), texts::SCREEN_FINISHED);
    }
    const int cx = kMargin + m_width / 2;
    const int cy = kMargin + m_height / 2 + caption.cy / 2;
    char number[16];
    std::snprintf(number, sizeof number, "%3d ", value);
    framework::CFont font(L"Tahoma", -S(28), 700);
    framework::CSelectGuard select(canvas.Dc(), font.Get());
    const SIZE size = Measure(canvas.Dc(), number);
    RECT box{cx - size.cx / 2, cy - size.cy / 2, cx + size.cx / 2, cy + size.cy / 2};
    if (!unit) {
      Text(canvas, font, kWhite, [&] { DrawTextA(canvas.Dc(), number, -1, &box, kLine); });
      return;
    }
    framework::CFont unitFont(L"Tahoma", -S(16), 600);
    RECT unitBox{box.right, box.top, kMargin + m_width, box.bottom - S(4)};
    Text(canvas, unitFont, kGrey, [&] { DrawTextA(canvas.Dc(), texts::SCREEN_PRESSURE_UNIT, -1, &unitBox, kLine); });
  }

 private:
  static constexpr UINT kLine = DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOCLIP;

  int S(int value) const { return Scaled(value, m_dpi); }
  static SIZE Measure(HDC dc, const char* text) {
    RECT box{0, 0, 0, 0};
    DrawTextA(dc, text, -1, &box, DT_SINGLELINE | DT_CALCRECT);
    return SIZE{box.right - box.left, box.bottom - box.top};
  }
  template <typename Draw>
  static void Text(Canvas& canvas, const framework::CFont& font, COLORREF colour, Draw draw) {
    framework::CSelectGuard select(canvas.Dc(), font.Get());
    framework::CTextColorGuard textColour(canvas.Dc(), colour);
    SetBkMode(canvas.Dc(), TRANSPARENT);
    draw();
  }

  int m_dpi, m_width, m_height;
};

RECT RectInParent(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

SIZE BitmapSize(HBITMAP bitmap) {
  BITMAP info{};
  if (bitmap == nullptr || GetObjectW(bitmap, sizeof info, &info) == 0) return SIZE{0, 0};
  return SIZE{info.bmWidth, info.bmHeight};
}

// The pixels of a bitmap as top-down 32-bit values.
std::vector<uint32_t> BitmapPixels(HBITMAP bitmap) {
  const SIZE size = BitmapSize(bitmap);
  BITMAPINFO info = framework::BitmapInfo(size.cx, size.cy, 32, framework::Rows::TopDown);
  std::vector<uint32_t> pixels(static_cast<size_t>(size.cx) * size.cy);
  framework::CWindowDC screen(nullptr);
  GetDIBits(screen.Get(), bitmap, 0, size.cy, pixels.data(), &info, DIB_RGB_COLORS);
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  return pixels;
}

class ScalingTest : public quorvel::winsupport::CRecordedDialogFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OpenDialog());
    m_panel = static_cast<CBPScreenWnd*>(framework::CWnd::FromHandlePermanent(m_dlg->GetDlgItem(IDC_SCREEN)));
    ASSERT_NE(m_panel, nullptr);
    m_panel->GetClientRect(&m_client);
  }
  void TearDown() override {
    m_dlg.reset();
    ExpectNoMessageBox();
  }

  int Width() const { return m_client.right; }
  int Height() const { return m_client.bottom; }
  RECT ClientInCanvas() const { return RECT{kMargin, kMargin, kMargin + Width(), kMargin + Height()}; }
  // The panel's own drawing of what it shows now.
  void DrawPanel(Canvas& canvas) const {
    const RECT client = ClientInCanvas();
    m_panel->Draw(canvas.Dc(), client);
  }
  std::optional<Canvas> NewCanvas() const { return std::optional<Canvas>(std::in_place, Width() + 2 * kMargin, Height() + 2 * kMargin); }

  CBPScreenWnd* m_panel = nullptr;
  RECT m_client{};
};

TEST_F(ScalingTest, SystemAndPanelAreAtTheExpectedDpi) {
  framework::CWindowDC screen(nullptr);
  ASSERT_EQ(GetDeviceCaps(screen.Get(), LOGPIXELSY), ExpectedDpi()) << "the prefix is not at the DPI meant";
  EXPECT_EQ(m_panel->Dpi(), ExpectedDpi());
}

// The screen lies over its placeholder, which the template scales with the dialog.
TEST_F(ScalingTest, PanelCoversItsPlaceholder) {
  const RECT frame = RectInParent(m_dlg->GetDlgItem(IDC_SCREEN_FRAME));
  const RECT panel = RectInParent(m_panel->GetSafeHwnd());
  EXPECT_EQ(Describe(panel), Describe(frame));
}

// Each view's texts: where the reference drawing, scaled, puts their ink; nothing outside the
// panel; and each text grown with the DPI from its 96-dpi size.
TEST_F(ScalingTest, EveryTextAtItsScaledSizeAndPlaceInsideThePanel) {
  const int dpi = ExpectedDpi();
  const CReferencePanel scaled(dpi, Width(), Height());
  const CReferencePanel at96(96, Width(), Height());
  char lines[3][48];
  std::snprintf(lines[0], sizeof lines[0], texts::SCREEN_SYSTOLIC_FORMAT, 188);
  std::snprintf(lines[1], sizeof lines[1], texts::SCREEN_DIASTOLIC_FORMAT, 122);
  std::snprintf(lines[2], sizeof lines[2], texts::SCREEN_PULSE_FORMAT, 100);

  struct Item {
    const char* name;
    int view;
    COLORREF colour;
    int line;  // result line 0..2, or -1: the whole colour
    std::function<void(const CReferencePanel&, Canvas&)> drawReference;
  };
  const Item items[] = {
      {"measuring caption", VIEW_MEASURING, kYellow, -1,
       [](const CReferencePanel& d, Canvas& c) { d.Caption(c, texts::SCREEN_MEASURING); }},
      {"live pressure", VIEW_MEASURING, kWhite, -1, [](const CReferencePanel& d, Canvas& c) { d.Pressure(c, 288, false); }},
      {"unit", VIEW_MEASURING, kGrey, -1, [](const CReferencePanel& d, Canvas& c) { d.Pressure(c, 288, true); }},
      {"result caption", VIEW_RESULT, kYellow, -1,
       [](const CReferencePanel& d, Canvas& c) { d.Caption(c, texts::SCREEN_FINISHED); }},
      {"systolic line", VIEW_RESULT, kWhite, 0, [&](const CReferencePanel& d, Canvas& c) { d.ResultLine(c, 0, lines[0]); }},
      {"diastolic line", VIEW_RESULT, kWhite, 1, [&](const CReferencePanel& d, Canvas& c) { d.ResultLine(c, 1, lines[1]); }},
      {"pulse line", VIEW_RESULT, kWhite, 2, [&](const CReferencePanel& d, Canvas& c) { d.ResultLine(c, 2, lines[2]); }},
  };
  m_panel->SetResult(188, 122, 0, 100);
  m_panel->SetPressure(288);
  for (const Item& item : items) {
    SCOPED_TRACE(item.name);
    m_panel->SetView(item.view);
    std::optional<Canvas> drawn = NewCanvas(), reference = NewCanvas(), reference96 = NewCanvas();
    DrawPanel(*drawn);
    item.drawReference(scaled, *reference);
    item.drawReference(at96, *reference96);
    // A result line: the view's ink without the other lines' expected ink, at each DPI.
    std::optional<Canvas> others = NewCanvas(), others96 = NewCanvas();
    for (int line = 0; line < 3 && item.line >= 0; ++line) {
      if (line == item.line) continue;
      scaled.ResultLine(*others, line, lines[line]);
      at96.ResultLine(*others96, line, lines[line]);
    }
    const RECT ink = BoundsWithout(*drawn, *others, item.colour);
    ExpectSameInk(ink, BoundsWithout(*reference, *others, item.colour), item.name);
    // Grown with the DPI: the ink's height is its 96-dpi height scaled (glyphs are hinted at
    // each size, their top and bottom rounded apart: +-2 px).
    const int height96 = InkHeight(BoundsWithout(*reference96, *others96, item.colour));
    EXPECT_NEAR(InkHeight(ink), MulDiv(height96, dpi, 96), 2) << "at 96 dpi " << height96 << " px";
    std::printf("scaling: %d dpi: %s ink %ld px high (96 dpi: %d px), at %s\n", dpi, item.name, InkHeight(ink) + 0L,
                height96, Describe(ink).c_str());
    EXPECT_EQ(TextPixelsOutside(*drawn, ClientInCanvas()), 0) << "text drawn outside the panel";
    // Not cut off by the panel's edges either: ink keeps off them.
    EXPECT_GT(ink.left, kMargin);
    EXPECT_GT(ink.top, kMargin);
    EXPECT_LT(ink.right, kMargin + Width() - 1);
    EXPECT_LT(ink.bottom, kMargin + Height() - 1);
  }
}

// The banner control keeps its corner where the template puts it, grows with the DPI from
// the 96-dpi bitmap's size (289 x 32), and shows a picture of exactly its size, drawn to its
// edges; at 96 dpi, the resource bitmap as it is.
TEST_F(ScalingTest, BannerFillsItsControl) {
  const HWND dialog = m_dlg->GetSafeHwnd();
  const HWND banner = quorvel::CBanner::FindControl(dialog);
  ASSERT_NE(banner, nullptr);
  RECT place{38, 2, 0, 0};
  MapDialogRect(dialog, &place);
  place.right = place.left + Scaled(289, ExpectedDpi());
  place.bottom = place.top + Scaled(32, ExpectedDpi());
  EXPECT_EQ(Describe(RectInParent(banner)), Describe(place));
  RECT client{};
  GetClientRect(banner, &client);
  const auto picture = reinterpret_cast<HBITMAP>(SendMessageW(banner, STM_GETIMAGE, IMAGE_BITMAP, 0));
  const SIZE size = BitmapSize(picture);
  EXPECT_EQ(size.cx, client.right);
  EXPECT_EQ(size.cy, client.bottom);
  std::printf("scaling: %d dpi: banner control %ld x %ld px, picture %ld x %ld px\n", ExpectedDpi(),
              client.right, client.bottom, size.cx, size.cy);

  // What the control paints: the picture to its last column and row (no dialog face showing).
  std::optional<Canvas> shown(std::in_place, client.right, client.bottom);
  SendMessageW(banner, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(shown->Dc()), PRF_CLIENT);
  const COLORREF face = GetSysColor(COLOR_3DFACE);
  int faceColumns = 0;
  for (int y = 0; y < client.bottom; ++y) {
    faceColumns += shown->At(client.right - 1, y) == face ? 1 : 0;
    faceColumns += shown->At(0, y) == face ? 1 : 0;
  }
  EXPECT_EQ(faceColumns, 0);
  EXPECT_NE(shown->At(client.right - 1, client.bottom - 1), face);

  if (ExpectedDpi() == 96) {
    framework::CGdiObject<HBITMAP> resource(static_cast<HBITMAP>(LoadImageW(
        GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_BANNER), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    EXPECT_TRUE(BitmapPixels(picture) == BitmapPixels(resource.Get())) << "at 96 dpi the banner is the bitmap itself";
  }
}

// Windows moves the window to a screen of another scaling: the dialog takes the rectangle it
// suggests, and the screen draws at the DPI announced (Wine never sends this: sent here).
TEST_F(ScalingTest, DpiChangeTakesTheSuggestedRectangleAndRedrawsThePanel) {
  const int from = ExpectedDpi();
  const int to = from == 96 ? 144 : 96;
  RECT window{};
  GetWindowRect(m_dlg->GetSafeHwnd(), &window);
  const RECT suggested{window.left + 10, window.top + 20, window.left + 10 + MulDiv(window.right - window.left, to, from),
                       window.top + 20 + MulDiv(window.bottom - window.top, to, from)};
  m_panel->SetView(VIEW_RESULT);
  m_panel->UpdateWindow();
  ASSERT_EQ(GetUpdateRect(m_panel->GetSafeHwnd(), nullptr, FALSE), FALSE);

  m_dlg->SendMessageA(WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));

  RECT now{};
  GetWindowRect(m_dlg->GetSafeHwnd(), &now);
  EXPECT_EQ(Describe(now), Describe(suggested));
  EXPECT_EQ(m_panel->Dpi(), to);
  EXPECT_NE(GetUpdateRect(m_panel->GetSafeHwnd(), nullptr, FALSE), FALSE) << "the panel is not redrawn";
  m_panel->GetClientRect(&m_client);
  std::optional<Canvas> drawn = NewCanvas(), reference = NewCanvas();
  DrawPanel(*drawn);
  CReferencePanel(to, Width(), Height()).Caption(*reference, texts::SCREEN_FINISHED);
  ExpectSameInk(drawn->BoundsOf(kYellow), reference->BoundsOf(kYellow), "caption at the new DPI");
}


// The status bar follows the DPI as the panel does: along the bottom edge of the dialog's client
// area, the ready pane 100 px at 96 dpi scaled to the DPI, the report pane the rest. At start,
// then after Windows announces another DPI with a rectangle of the size scaled to it, and after
// it announces the first DPI again.
TEST_F(ScalingTest, DpiChangeLaysTheStatusBarOutAgain) {
  const framework::CStatusBar& bar = m_dlg->StatusBar();
  const HWND dialog = m_dlg->GetSafeHwnd();
  const auto expectLaidOutFor = [&](int dpi) {
    SCOPED_TRACE(dpi);
    RECT client{};
    GetClientRect(dialog, &client);
    const RECT place = RectInParent(bar.GetSafeHwnd());
    EXPECT_EQ(place.left, 0);
    EXPECT_EQ(place.right, client.right);
    EXPECT_EQ(place.bottom, client.bottom) << "the bar is not at the bottom edge";
    const int ready = Scaled(100, dpi);
    const int widths[] = {ready, client.right - ready};
    for (int pane = 0; pane < 2; ++pane) {
      UINT id = 0, style = 0;
      int width = 0;
      bar.GetPaneInfo(pane, id, style, width);
      EXPECT_EQ(width, widths[pane]) << "pane " << pane;
    }
    EXPECT_EQ(bar.PartEdges(), (std::vector<int>{ready, client.right}));
  };
  const auto announce = [&](int from, int to) {
    RECT window{};
    GetWindowRect(dialog, &window);
    const RECT suggested{window.left, window.top, window.left + MulDiv(window.right - window.left, to, from),
                         window.top + MulDiv(window.bottom - window.top, to, from)};
    SendMessageW(dialog, WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));
  };
  const int from = ExpectedDpi();
  const int to = from == 96 ? 144 : 96;
  expectLaidOutFor(from);
  announce(from, to);
  expectLaidOutFor(to);
  announce(to, from);
  expectLaidOutFor(from);
}

// Per-monitor v2 dialog scaling moves and resizes the dialog's controls, the panel's
// placeholder among them, by the ratio of the new DPI to the old (Wine's dialog manager never
// does: done here, as there, before the announcement). The panel then covers its placeholder
// at the new place and size.
TEST_F(ScalingTest, DpiChangeMovesThePanelOverItsRescaledPlaceholder) {
  const int from = ExpectedDpi();
  const int to = from == 96 ? 144 : 96;
  const HWND dialog = m_dlg->GetSafeHwnd();
  const HWND placeholder = m_dlg->GetDlgItem(IDC_SCREEN_FRAME);
  const RECT before = RectInParent(placeholder);
  const RECT rescaled{MulDiv(before.left, to, from), MulDiv(before.top, to, from), MulDiv(before.right, to, from),
                      MulDiv(before.bottom, to, from)};
  RECT window{};
  GetWindowRect(dialog, &window);
  const RECT suggested{window.left, window.top, window.left + MulDiv(window.right - window.left, to, from),
                       window.top + MulDiv(window.bottom - window.top, to, from)};
  ASSERT_TRUE(MoveWindow(placeholder, rescaled.left, rescaled.top, rescaled.right - rescaled.left,
                         rescaled.bottom - rescaled.top, FALSE));
  ASSERT_EQ(Describe(RectInParent(placeholder)), Describe(rescaled));

  m_dlg->SendMessageA(WM_DPICHANGED, MAKEWPARAM(to, to), reinterpret_cast<LPARAM>(&suggested));

  EXPECT_EQ(Describe(RectInParent(placeholder)), Describe(rescaled)) << "the placeholder moved back";
  EXPECT_EQ(Describe(RectInParent(m_panel->GetSafeHwnd())), Describe(rescaled))
      << "the placeholder was at " << Describe(before) << " before the change";
}

}  // namespace
