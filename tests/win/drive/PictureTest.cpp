// What the drive reads from a picture of the window: the pressure screen's digits (from the
// screen's own drawing), a button's text drawn enabled or disabled (from a real button), the
// comparison of areas, and the BMP file it saves.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Canvas.h"
#include "Picture.h"
#include "display/BPScreenWnd.h"
#include "framework/Wnd.h"

namespace {

using quorvel::drive::Picture;

constexpr int kScreenWidth = 220;
constexpr int kScreenHeight = 254;  // the screen's size in the dialog
constexpr UINT kScreenId = 1102;

// The tests' picture (Canvas.h), taken as the drive takes the screen.
class Canvas : public quorvel::winsupport::CCanvas {
 public:
  using CCanvas::CCanvas;
  // Each call has to yield a snapshot of its own: the comparison tests take one picture, fill part
  // of the canvas, and expect the earlier picture to keep the old pixels.
  Picture Take() const { return quorvel::drive::CapturePicture(Dc(), Rect()); }
};

// Both windows are created without WS_VISIBLE, so nothing appears on the desktop; the tests call
// Draw on a bitmap instead of waiting for a paint.
class ScreenDigitsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(parent.Create("parent", WS_POPUP, RECT{0, 0, 300, 300}, nullptr, 0));
    ASSERT_TRUE(screen.Create(nullptr, WS_CHILD, RECT{0, 0, kScreenWidth, kScreenHeight}, &parent, kScreenId));
  }
  // The screen as drawn, read as the drive reads it.
  int DigitsShown() const {
    // A fresh canvas for each reading keeps digits of an earlier pressure from being counted
    // again.
    Canvas canvas(kScreenWidth, kScreenHeight, RGB(240, 240, 240));
    screen.Draw(canvas.Dc(), canvas.Rect());
    return quorvel::drive::PressureDigits(canvas.Take(), canvas.Rect());
  }

  // The parent is declared before the screen, so the screen, its child, is destroyed first.
  framework::CWnd parent;
  CBPScreenWnd screen;
};

TEST_F(ScreenDigitsTest, MeasuringViewShowsThePressuresDigits) {
  struct Case {
    uint16_t pressure;
    int digits;
  };
  // The values sit on both sides of each change in digit count: 99 gives 2, 100 gives 3. Zero
  // still shows one digit, the padding before 7 must not count, and 300 is the highest value the
  // screen accepts.
  const Case cases[] = {{0, 1}, {7, 1}, {40, 2}, {88, 2}, {99, 2}, {100, 3}, {111, 3}, {174, 3}, {300, 3}};
  screen.SetView(VIEW_MEASURING);
  for (const Case& c : cases) {
    screen.SetPressure(c.pressure);
    EXPECT_EQ(DigitsShown(), c.digits) << c.pressure << " mmHg";
  }
}

// The result view also draws numbers in white, so white text alone must not be taken for a
// pressure.
TEST_F(ScreenDigitsTest, IdleAndResultViewsShowNoPressure) {
  screen.SetPressure(174);
  screen.SetResult(128, 82, 0, 72);
  screen.SetView(VIEW_IDLE);
  EXPECT_EQ(DigitsShown(), 0);
  screen.SetView(VIEW_RESULT);
  EXPECT_EQ(DigitsShown(), 0);
}

TEST_F(ScreenDigitsTest, OnlyThePartInsideThePictureCounts) {
  screen.SetView(VIEW_MEASURING);
  screen.SetPressure(174);
  Canvas canvas(kScreenWidth, kScreenHeight, RGB(0, 0, 0));
  screen.Draw(canvas.Dc(), canvas.Rect());
  const Picture picture = canvas.Take();
  // The area reaches 50 pixels past every edge and must still give 3. The top quarter, rows 0 to
  // 62, holds the caption but ends above the number, which is centred just below the middle, so it
  // gives 0.
  EXPECT_EQ(quorvel::drive::PressureDigits(picture, RECT{-50, -50, kScreenWidth + 50, kScreenHeight + 50}), 3);
  EXPECT_EQ(quorvel::drive::PressureDigits(picture, RECT{0, 0, kScreenWidth, kScreenHeight / 4}), 0);
}

TEST(ButtonTextTest, EnabledButtonsTextIsBlackDisabledOnesIsNot) {
  framework::CWnd parent;
  ASSERT_TRUE(parent.Create("parent", WS_POPUP, RECT{0, 0, 200, 100}, nullptr, 0));
  const RECT face{0, 0, 75, 23};
  HWND button = CreateWindowExA(0, "BUTTON", "Start", WS_CHILD | BS_PUSHBUTTON, face.left, face.top, face.right,
                                face.bottom, parent.GetSafeHwnd(), nullptr, GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(button, nullptr);
  for (const bool enabled : {true, false}) {
    EnableWindow(button, enabled);
    // Magenta is not black, so pixels the button leaves unpainted cannot pass for text.
    Canvas canvas(face.right, face.bottom, RGB(255, 0, 255));
    // WM_PRINTCLIENT makes the button draw into the given DC before the call returns, so it need
    // not be visible.
    SendMessageA(button, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT | PRF_ERASEBKGND);
    EXPECT_EQ(quorvel::drive::ShowsBlackText(canvas.Take(), face), enabled) << (enabled ? "enabled" : "disabled");
  }
  DestroyWindow(button);
}

TEST(ButtonTextTest, ABlackBorderAroundGreyTextIsNoText) {
  const RECT face{0, 0, 80, 24};
  Canvas canvas(face.right, face.bottom, RGB(0, 0, 0));
  // Leaves a black frame 2 pixels wide, which must not count as text.
  canvas.Fill(RECT{2, 2, 78, 22}, RGB(240, 240, 240));
  canvas.Fill(RECT{20, 9, 60, 15}, RGB(128, 128, 128));
  EXPECT_FALSE(quorvel::drive::ShowsBlackText(canvas.Take(), face));
  // Four black pixels well inside the frame are enough to turn the answer.
  canvas.Fill(RECT{38, 11, 40, 13}, RGB(0, 0, 0));
  EXPECT_TRUE(quorvel::drive::ShowsBlackText(canvas.Take(), face));
}

TEST(PictureTest, AreasCompareOnlyInsideBothPictures) {
  Canvas canvas(40, 30, RGB(10, 20, 30));
  const Picture before = canvas.Take();
  canvas.Fill(RECT{30, 20, 32, 22}, RGB(200, 0, 0));
  const Picture after = canvas.Take();
  // Right and bottom edges are exclusive: the change starts at column 30, just outside this area,
  // while the next one takes in the single changed pixel (30, 20).
  EXPECT_TRUE(quorvel::drive::SameArea(before, after, RECT{0, 0, 30, 30}));
  EXPECT_FALSE(quorvel::drive::SameArea(before, after, RECT{0, 0, 31, 21}));
  EXPECT_FALSE(quorvel::drive::SameArea(before, after, RECT{0, 0, 41, 10}));  // reaches outside
  EXPECT_FALSE(quorvel::drive::SamePicture(before, canvas.Take()));
  EXPECT_TRUE(quorvel::drive::SamePicture(after, canvas.Take()));
  // An empty picture matches nothing, not even another empty one.
  EXPECT_FALSE(quorvel::drive::SamePicture(Picture{}, Picture{}));
}

TEST(PictureTest, SavedBmpLoadsBackWithTheSamePixels) {
  Canvas canvas(37, 11, RGB(0, 0, 128));  // a width whose rows need padding
  // The off-centre patch and the unequal colour channels make a flipped image or swapped red and
  // blue show up as a difference.
  canvas.Fill(RECT{3, 2, 9, 5}, RGB(255, 255, 128));
  const Picture picture = canvas.Take();
  char dir[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
  const std::string path = std::string(dir) + "quorvel-drive-picture.bmp";
  ASSERT_TRUE(quorvel::drive::SaveBmp(picture, path));
  HBITMAP loaded = static_cast<HBITMAP>(
      LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
  ASSERT_NE(loaded, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, loaded);
  const Picture reread = quorvel::drive::CapturePicture(dc, canvas.Rect());
  // The bitmap has to be deselected first, since GDI does not delete one that is still selected
  // into a DC.
  SelectObject(dc, previous);
  DeleteDC(dc);
  DeleteObject(loaded);
  std::remove(path.c_str());
  EXPECT_TRUE(quorvel::drive::SamePicture(picture, reread));
  EXPECT_FALSE(quorvel::drive::SaveBmp(Picture{}, path));
}

}  // namespace
