// The pressure screen: what each view draws (pixels of an off-screen bitmap), the value
// limits, the 100 ms repaint spacing (with a settable tick source) and the double-click.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Canvas.h"
#include "PanelColours.h"
#include "display/BPScreenWnd.h"
#include "framework/Gdi.h"
#include "framework/Text.h"
#include "res/texts.h"

namespace texts = quorvel::texts;

namespace {

using namespace quorvel::winsupport::panel;  // kBlue, kWhite, kGrey, kYellow
constexpr int kWidth = 220;
constexpr int kHeight = 206;
constexpr UINT kScreenId = 1102;

DWORD g_now = 0;
DWORD FakeTick() { return g_now; }

using Canvas = quorvel::winsupport::CCanvas;

bool HasPixels(const RECT& box) { return box.left <= box.right; }

// Counts WM_ERASEBKGND reaching one window (the screen) on this thread.
HWND g_watched = nullptr;
int g_erases = 0;
LRESULT CALLBACK WatchErase(int code, WPARAM wParam, LPARAM lParam) {
  const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code >= 0 && msg->hwnd == g_watched && msg->message == WM_ERASEBKGND) ++g_erases;
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

class ScreenTest : public testing::Test {
 protected:
  void SetUp() override {
    g_now = 100000;
    screen.SetTickSource(&FakeTick);
    ASSERT_TRUE(parent.Create("parent", WS_POPUP | WS_VISIBLE, RECT{0, 0, 300, 260}, nullptr, 0));
    ASSERT_TRUE(screen.Create(nullptr, WS_CHILD | WS_VISIBLE, RECT{10, 10, 10 + kWidth, 10 + kHeight},
                              &parent, kScreenId));
    screen.UpdateWindow();  // first paint at g_now
    g_watched = screen.GetSafeHwnd();
    g_erases = 0;
    hook = SetWindowsHookExA(WH_CALLWNDPROC, &WatchErase, nullptr, GetCurrentThreadId());
  }
  void TearDown() override {
    if (hook) UnhookWindowsHookEx(hook);
    g_watched = nullptr;
  }
  bool RepaintPending() const {
    RECT r{};
    return GetUpdateRect(screen.GetSafeHwnd(), &r, FALSE) != FALSE;
  }
  // Paints what is pending; returns how many background erases that took.
  int Repaint() {
    const int before = g_erases;
    screen.UpdateWindow();
    return g_erases - before;
  }
  void Render(Canvas& canvas) const { screen.Draw(canvas.Dc(), canvas.Rect()); }

  framework::CWnd parent;
  CBPScreenWnd screen;
  HHOOK hook = nullptr;
};

TEST_F(ScreenTest, CreationSetsCaptionsIdAndPaintTick) {
  EXPECT_EQ(screen.MeasuringCaption(), texts::SCREEN_MEASURING);
  EXPECT_EQ(screen.FinishedCaption(), texts::SCREEN_FINISHED);
  EXPECT_EQ(screen.GetDlgCtrlID(), static_cast<int>(kScreenId));
  EXPECT_EQ(screen.View(), VIEW_IDLE);
  EXPECT_EQ(screen.LastPaintTick(), 100000u);
  EXPECT_EQ(CBPScreenWnd().MeasuringCaption(), "");
}

TEST_F(ScreenTest, MessageMapOrder) {
  const std::vector<framework::MessageKey> expected = {
      {WM_CREATE, 0, 0}, {WM_DESTROY, 0, 0}, {WM_PAINT, 0, 0}, {WM_LBUTTONDBLCLK, 0, 0}, {WM_APP + 1, 0, 0}};
  EXPECT_EQ(CBPScreenWnd::GetThisMessageMap().Keys(), expected);
}

TEST_F(ScreenTest, IdleIsBackgroundOnly) {
  screen.SetPressure(120);
  screen.SetResult(120, 80, 0, 70);
  Canvas canvas(kWidth, kHeight);
  Render(canvas);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(canvas.At(x, y), kBlue) << x << "," << y;
}

TEST_F(ScreenTest, MeasuringShowsCaptionNumberAndUnit) {
  screen.SetView(VIEW_MEASURING);
  screen.SetPressure(120);
  Canvas canvas(kWidth, kHeight);
  Render(canvas);
  EXPECT_EQ(canvas.At(0, 0), kBlue);
  EXPECT_EQ(canvas.At(kWidth - 1, kHeight - 1), kBlue);

  const RECT caption = canvas.BoundsOf(kYellow);
  ASSERT_TRUE(HasPixels(caption));
  EXPECT_GE(caption.left, 4);
  EXPECT_LE(caption.left, 8);
  EXPECT_GE(caption.top, 4);
  EXPECT_LE(caption.bottom, 4 + 16);

  const RECT digits = canvas.BoundsOf(kWhite);
  ASSERT_TRUE(HasPixels(digits));
  const int cx = kWidth / 2;
  EXPECT_GT(digits.left, cx - 50);
  EXPECT_LT(digits.right, cx + 30);
  EXPECT_NEAR((digits.top + digits.bottom) / 2, kHeight / 2 + 7, 10);

  const RECT unit = canvas.BoundsOf(kGrey);
  ASSERT_TRUE(HasPixels(unit));
  EXPECT_GT(unit.left, digits.right);
  EXPECT_GE(unit.top, digits.top - 4);
  EXPECT_LE(unit.bottom, digits.bottom + 4);
}

TEST_F(ScreenTest, SmallPressureIsPaddedToThreeDigitsAndCentred) {
  screen.SetView(VIEW_MEASURING);
  screen.SetPressure(5);
  Canvas canvas(kWidth, kHeight);
  Render(canvas);
  // Where "  5 " starts when centred, and the two leading spaces, in the live-pressure font.
  framework::CFont font(L"Tahoma", -28, 700);
  framework::CSelectGuard select(canvas.Dc(), font.Get());
  SIZE whole{}, spaces{};
  GetTextExtentPoint32A(canvas.Dc(), "  5 ", 4, &whole);
  GetTextExtentPoint32A(canvas.Dc(), "  ", 2, &spaces);
  const int textLeft = kWidth / 2 - whole.cx / 2;
  const RECT digit = canvas.BoundsOf(kWhite);
  ASSERT_TRUE(HasPixels(digit));
  EXPECT_NEAR(digit.left, textLeft + spaces.cx, 4);
  EXPECT_LT(digit.right - digit.left, whole.cx / 2);
  EXPECT_TRUE(HasPixels(canvas.BoundsOf(kGrey)));
}

TEST_F(ScreenTest, ResultShowsThreeLinesFromTheLeftInset) {
  screen.SetResult(128, 85, 1, 72);
  screen.SetView(VIEW_RESULT);
  Canvas canvas(kWidth, kHeight);
  Render(canvas);
  const RECT lines = canvas.BoundsOf(kWhite);
  ASSERT_TRUE(HasPixels(lines));
  EXPECT_GE(lines.left, 20);
  EXPECT_LE(lines.left, 23);
  const std::vector<int> bands = canvas.RowBandStarts(kWhite);
  ASSERT_EQ(bands.size(), 3u);
  const int tops[] = {30, 52, 74};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GE(bands[i], tops[i]) << i;
    EXPECT_LE(bands[i], tops[i] + 6) << i;
  }
  EXPECT_FALSE(HasPixels(canvas.BoundsOf(kGrey)));
  const RECT caption = canvas.BoundsOf(kYellow);
  ASSERT_TRUE(HasPixels(caption));
  EXPECT_LE(caption.left, 8);
  EXPECT_LE(caption.top, 8);
}

TEST_F(ScreenTest, ResultLinesFollowTheValues) {
  screen.SetView(VIEW_RESULT);
  Canvas zeros(kWidth, kHeight), values(kWidth, kHeight);
  Render(zeros);  // zeros before the first result
  screen.SetResult(128, 85, 0, 72);
  Render(values);
  EXPECT_NE(zeros.Pixels(), values.Pixels());
  EXPECT_EQ(screen.Systolic(), 128);
  EXPECT_EQ(screen.Diastolic(), 85);
  EXPECT_EQ(screen.Arrhythmia(), 0);
  EXPECT_EQ(screen.Pulse(), 72);
}

// Each value has its own line: changing one value redraws exactly that value's line (rows from
// its top to the next line's top) and leaves the other two as they were.
TEST_F(ScreenTest, EachResultValueChangesOnlyItsOwnLine) {
  // The rows of each line (from its top to the next one's), and those around the three lines.
  static constexpr int kBands[][2] = {{30, 52}, {52, 74}, {74, 96}, {0, 30}, {96, kHeight}};
  const auto rows = [](const Canvas& canvas, int band) {
    const std::vector<uint32_t> pixels = canvas.Pixels();
    return std::vector<uint32_t>(pixels.begin() + kBands[band][0] * kWidth, pixels.begin() + kBands[band][1] * kWidth);
  };
  struct Case {
    const char* value;
    uint16_t systolic, diastolic, pulse;
    int line;
  };
  const Case cases[] = {{"systolic", 135, 80, 70, 0}, {"diastolic", 120, 95, 70, 1}, {"pulse", 120, 80, 88, 2}};
  screen.SetView(VIEW_RESULT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Canvas before(kWidth, kHeight), after(kWidth, kHeight);
    screen.SetResult(120, 80, 0, 70);
    Render(before);
    screen.SetResult(c.systolic, c.diastolic, 0, c.pulse);
    Render(after);
    for (int band = 0; band < 5; ++band) {
      EXPECT_EQ(rows(before, band) != rows(after, band), band == c.line) << "rows " << kBands[band][0] << " to " << kBands[band][1];
    }
  }
}

TEST_F(ScreenTest, PressureAboveLimitIsIgnored) {
  screen.SetView(VIEW_MEASURING);
  Repaint();
  struct Case {
    uint16_t value;
    uint16_t stored;
    bool repaint;
  };
  g_now += 1000;
  for (const Case c : {Case{300, 300, true}, Case{301, 300, false}, Case{65535, 300, false}, Case{0, 0, true}}) {
    SCOPED_TRACE(c.value);
    Canvas before(kWidth, kHeight), after(kWidth, kHeight);
    Render(before);
    screen.SetPressure(c.value);
    Render(after);
    EXPECT_EQ(screen.Pressure(), c.stored);
    EXPECT_EQ(RepaintPending(), c.repaint);
    EXPECT_EQ(before.Pixels() == after.Pixels(), !c.repaint);
    Repaint();
    g_now += 1000;
  }
}

TEST_F(ScreenTest, RepaintsAtMostEvery100ms) {
  screen.SetView(VIEW_MEASURING);
  g_now += 1000;
  Repaint();
  const DWORD painted = g_now;
  ASSERT_EQ(screen.LastPaintTick(), painted);

  struct Case {
    DWORD after;
    uint16_t value;
    bool repaint;
  };
  // Times relative to the start of the last paint.
  for (const Case c : {Case{50, 120, false}, Case{100, 121, false}, Case{101, 122, true}}) {
    SCOPED_TRACE(c.after);
    g_now = painted + c.after;
    screen.SetPressure(c.value);
    EXPECT_EQ(screen.Pressure(), c.value);
    EXPECT_EQ(RepaintPending(), c.repaint);
  }
  // The request does not erase the background.
  EXPECT_EQ(Repaint(), 0);
  EXPECT_EQ(screen.LastPaintTick(), painted + 101);
}

TEST_F(ScreenTest, ValueStoredInsideTheSpacingIsDrawnAtTheNextPaint) {
  screen.SetView(VIEW_MEASURING);
  screen.SetPressure(90);
  g_now += 1000;
  Repaint();
  Canvas shown90(kWidth, kHeight);
  Render(shown90);

  g_now += 50;
  screen.SetPressure(150);
  EXPECT_FALSE(RepaintPending());
  g_now += 100;
  screen.Invalidate(false);  // anything else that causes a paint
  Repaint();
  EXPECT_EQ(screen.LastPaintTick(), g_now);

  Canvas shown(kWidth, kHeight), expected(kWidth, kHeight);
  Render(shown);
  CBPScreenWnd reference;
  ASSERT_TRUE(reference.Create(nullptr, WS_CHILD, RECT{0, 0, kWidth, kHeight}, &parent, 1));
  reference.SetView(VIEW_MEASURING);
  reference.SetPressure(150);
  reference.Draw(expected.Dc(), expected.Rect());
  EXPECT_EQ(shown.Pixels(), expected.Pixels());
  EXPECT_NE(shown.Pixels(), shown90.Pixels());
}

TEST_F(ScreenTest, ViewAndResultChangesRepaintWithErasing) {
  screen.SetView(VIEW_MEASURING);
  EXPECT_TRUE(RepaintPending());
  EXPECT_EQ(Repaint(), 1);
  screen.SetResult(120, 80, 0, 60);
  EXPECT_TRUE(RepaintPending());
  EXPECT_EQ(Repaint(), 1);
}

TEST_F(ScreenTest, DoubleClickTogglesMeasuringAndResult) {
  struct Case {
    int start;
    int first;
    int second;
  };
  for (const Case c : {Case{VIEW_IDLE, VIEW_IDLE, VIEW_IDLE}, Case{VIEW_MEASURING, VIEW_RESULT, VIEW_MEASURING},
                       Case{VIEW_RESULT, VIEW_MEASURING, VIEW_RESULT}}) {
    SCOPED_TRACE(c.start);
    screen.SetView(c.start);
    Repaint();
    screen.SendMessageA(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 20));
    EXPECT_EQ(screen.View(), c.first);
    // A change repaints with erasing; in idle nothing happens.
    EXPECT_EQ(RepaintPending(), c.start != VIEW_IDLE);
    EXPECT_EQ(Repaint(), c.start != VIEW_IDLE ? 1 : 0);
    screen.SendMessageA(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(20, 20));
    EXPECT_EQ(screen.View(), c.second);
  }
}

TEST_F(ScreenTest, DoubleClickShowsLastResultThenLivePressure) {
  screen.SetResult(118, 77, 0, 66);
  screen.SetView(VIEW_MEASURING);
  screen.SetPressure(140);
  Canvas measuring(kWidth, kHeight), result(kWidth, kHeight), back(kWidth, kHeight);
  Render(measuring);
  screen.SendMessageA(WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
  Render(result);
  screen.SendMessageA(WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
  Render(back);
  EXPECT_NE(result.Pixels(), measuring.Pixels());
  EXPECT_FALSE(HasPixels(result.BoundsOf(kGrey)));
  EXPECT_EQ(back.Pixels(), measuring.Pixels());
}

// The panel as it was drawn before its sizes followed the display's scaling: every font,
// position and size at its fixed 96-dpi value, drawn here by the test itself with the system's
// own text functions, in this process, so that the comparison holds whatever the rasteriser.
namespace reference96 {

constexpr wchar_t kFace[] = L"Tahoma";

// Selects a font for the scope; deletes it after.
class Font {
 public:
  Font(HDC dc, int height, int weight)
      : m_dc(dc),
        m_font(CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, kFace)),
        m_previous(SelectObject(dc, m_font)) {}
  ~Font() {
    SelectObject(m_dc, m_previous);
    DeleteObject(m_font);
  }
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

 private:
  HDC m_dc;
  HFONT m_font;
  HGDIOBJ m_previous;
};

SIZE SingleLine(HDC dc, const std::wstring& text) {
  RECT box{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), -1, &box, DT_SINGLELINE | DT_CALCRECT);
  return SIZE{box.right - box.left, box.bottom - box.top};
}

void TextAt(HDC dc, int x, int y, const std::wstring& text) {
  TextOutW(dc, x, y, text.c_str(), static_cast<int>(text.size()));
}

// The caption at (4, 4), 12 px at weight 500; returns the centre of the value area, which
// sits half the caption's height below the panel's centre.
POINT Caption(HDC dc, const RECT& panel, bool result) {
  Font font(dc, -12, 500);
  SetTextColor(dc, kYellow);
  TextAt(dc, panel.left + 4, panel.top + 4, framework::WideText(result ? texts::SCREEN_FINISHED : texts::SCREEN_MEASURING));
  const int height = SingleLine(dc, framework::WideText(texts::SCREEN_FINISHED)).cy;
  return POINT{(panel.left + panel.right) / 2, (panel.top + panel.bottom) / 2 + height / 2};
}

// Three lines at x 20, tops 30, 52 and 74, 18 px bold.
void Result(HDC dc, const RECT& panel, int systolic, int diastolic, int pulse) {
  Font font(dc, -18, 700);
  SetTextColor(dc, kWhite);
  TextAt(dc, panel.left + 20, panel.top + 30, framework::WideFormat(texts::SCREEN_SYSTOLIC_FORMAT, systolic));
  TextAt(dc, panel.left + 20, panel.top + 52, framework::WideFormat(texts::SCREEN_DIASTOLIC_FORMAT, diastolic));
  TextAt(dc, panel.left + 20, panel.top + 74, framework::WideFormat(texts::SCREEN_PULSE_FORMAT, pulse));
}

// The pressure ("%3d ", 28 px bold) centred on `centre`, the unit (16 px, weight 600) right
// after it, centred on the number's box lifted by 4 px at the bottom.
void Pressure(HDC dc, const RECT& panel, POINT centre, int pressure) {
  RECT number{};
  {
    Font font(dc, -28, 700);
    SetTextColor(dc, kWhite);
    const std::wstring text = framework::WideFormat("%3d ", pressure);
    const SIZE size = SingleLine(dc, text);
    number = RECT{centre.x - size.cx / 2, centre.y - size.cy / 2, centre.x + size.cx / 2, centre.y + size.cy / 2};
    DrawTextW(dc, text.c_str(), -1, &number, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }
  Font font(dc, -16, 600);
  SetTextColor(dc, kGrey);
  RECT unit{number.right, number.top, panel.right, number.bottom - 4};
  DrawTextW(dc, framework::WideText(texts::SCREEN_PRESSURE_UNIT).c_str(), -1, &unit, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
}

void Draw(HDC dc, const RECT& panel, int view, int pressure, int systolic, int diastolic, int pulse) {
  HBRUSH background = CreateSolidBrush(kBlue);
  FillRect(dc, &panel, background);
  DeleteObject(background);
  if (view == VIEW_IDLE) return;
  SetBkMode(dc, TRANSPARENT);
  SetTextAlign(dc, TA_LEFT | TA_TOP);
  const POINT centre = Caption(dc, panel, view == VIEW_RESULT);
  if (view == VIEW_RESULT) {
    Result(dc, panel, systolic, diastolic, pulse);
  } else {
    Pressure(dc, panel, centre, pressure);
  }
}

}  // namespace reference96

// At 96 dpi every view draws exactly the pixels of the reference: the same fonts at the same
// places, nothing moved or resized by the scaling.
TEST_F(ScreenTest, At96DpiEveryViewDrawsThePixelsOfTheFixedLayout) {
  screen.SetDpi(96);
  struct Case {
    const char* name;
    int view;
    uint16_t pressure;
    uint16_t systolic, diastolic, pulse;
  };
  const Case cases[] = {
      {"idle", VIEW_IDLE, 0, 0, 0, 0},
      {"measuring 5", VIEW_MEASURING, 5, 0, 0, 0},
      {"measuring 187", VIEW_MEASURING, 187, 0, 0, 0},
      {"result", VIEW_RESULT, 0, 128, 82, 72},
      {"result zeros", VIEW_RESULT, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.SetView(c.view);
    screen.SetPressure(c.pressure);
    screen.SetResult(c.systolic, c.diastolic, 0, c.pulse);
    Canvas drawn(kWidth, kHeight), reference(kWidth, kHeight);
    Render(drawn);
    reference96::Draw(reference.Dc(), reference.Rect(), c.view, c.pressure, c.systolic, c.diastolic, c.pulse);
    const std::vector<uint32_t> got = drawn.Pixels(), expected = reference.Pixels();
    ASSERT_EQ(got.size(), expected.size());
    size_t differing = 0, first = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == expected[i]) continue;
      if (differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "first at (" << first % kWidth << ", " << first / kWidth << ")";
    // The views draw something of their own: a reference that came out blank proves nothing.
    if (c.view != VIEW_IDLE) {
      EXPECT_TRUE(HasPixels(reference.BoundsOf(kWhite)));
    }
  }
}

// The window text (what screen readers read as the panel's name) follows a live pressure at
// most once a second after it last changed; a view change brings it up to date at once.
TEST_F(ScreenTest, LivePressureChangesTheWindowTextAtMostOnceASecond) {
  const auto pump = [] {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  };
  const auto text = [this] {
    wchar_t buffer[128] = L"";
    GetWindowTextW(screen.GetSafeHwnd(), buffer, 128);
    return framework::NarrowText(buffer);
  };
  const auto measuring = [](int pressure) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, texts::SCREEN_NAME_MEASURING_FORMAT, pressure);
    return std::string(buffer);
  };
  pump();
  EXPECT_EQ(text(), "");
  screen.SetPressure(90);
  screen.SetView(VIEW_MEASURING);
  pump();
  ASSERT_EQ(text(), measuring(90));
  struct Case {
    DWORD after;  // ms since the text last changed
    uint16_t value;
    int shown;
  };
  const DWORD named = g_now;
  for (const Case c : {Case{500, 120, 90}, Case{999, 121, 90}, Case{1000, 122, 122}}) {
    SCOPED_TRACE(c.after);
    g_now = named + c.after;
    screen.SetPressure(c.value);
    pump();
    EXPECT_EQ(text(), measuring(c.shown));
  }
  screen.SetPressure(140);  // inside the next second: the view change shows it at once
  screen.SetView(VIEW_IDLE);
  pump();
  EXPECT_EQ(text(), "");
}

TEST(ScreenWithoutWindow, SettersStoreWithoutAWindow) {
  CBPScreenWnd screen;
  screen.SetPressure(200);
  screen.SetResult(1, 2, 1, 4);
  screen.SetView(VIEW_RESULT);
  EXPECT_EQ(screen.Pressure(), 200);
  EXPECT_EQ(screen.Arrhythmia(), 1);
  EXPECT_EQ(screen.View(), VIEW_RESULT);
  EXPECT_EQ(screen.GetSafeHwnd(), nullptr);
}

}  // namespace
