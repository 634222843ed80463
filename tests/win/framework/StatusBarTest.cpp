// The status bar: styles, panes (ids, widths as right edges, texts) and its place at the
// bottom of the parent.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/StatusBar.h"

namespace {

using framework::CStatusBar;
using framework::CWnd;

// The high part is WS_CHILD (0x40000000) plus WS_VISIBLE (0x10000000); the low part, 0x8200, holds
// the framework's own bits, which BarStyle() must give back.
constexpr DWORD kBarStyle = 0x50008200;  // visible child, bottom, border on top
constexpr UINT kBarId = 0xE801;

// Each test starts with a fresh parent window and a bar of two panes with ids 50 and 51. A failed
// ASSERT in SetUp keeps the test body from running, so the tests can rely on both windows being
// there.
class StatusBarTest : public testing::Test {
 protected:
  void SetUp() override {
    // Registers the common control classes; the status bar's class has to exist before the bar is
    // created.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    ASSERT_TRUE(parent.Create("parent", WS_POPUP | WS_VISIBLE, RECT{0, 0, 400, 300}, nullptr, 0));
    ASSERT_TRUE(bar.Create(&parent, kBarStyle, kBarId));
    const UINT indicators[] = {50, 51};
    ASSERT_TRUE(bar.SetIndicators(indicators, 2));
  }
  CWnd parent;
  // Declared after the parent so that it is destroyed first, while the parent object still exists.
  CStatusBar bar;
};

TEST_F(StatusBarTest, StyleSplitsIntoWindowAndBarParts) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrA(bar.GetSafeHwnd(), GWL_STYLE));
  EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
  EXPECT_EQ(bar.BarStyle(), framework::BAR_ALIGN_BOTTOM | framework::BAR_BORDER_TOP);
  EXPECT_EQ(bar.GetDlgCtrlID(), static_cast<int>(kBarId));
  char cls[64] = {};
  GetClassNameA(bar.GetSafeHwnd(), cls, sizeof cls);
  EXPECT_STREQ(cls, STATUSCLASSNAMEA);
}

TEST_F(StatusBarTest, IndicatorsMakePanesWithTheirIds) {
  ASSERT_EQ(bar.GetCount(), 2);
  // The style starts at 99 so that a match with PANE_NORMAL shows GetPaneInfo filled it in.
  UINT id = 0, style = 99;
  int width = 0;
  bar.GetPaneInfo(1, id, style, width);
  EXPECT_EQ(id, 51u);
  EXPECT_EQ(style, framework::PANE_NORMAL);
  EXPECT_EQ(bar.PartEdges().size(), 2u);
}

TEST_F(StatusBarTest, PaneWidthsBecomeRightEdges) {
  struct Case {
    int width0, width1;
    std::vector<int> edges;
  };
  // Each edge is the running sum of the widths: 100 and 300 give 100 and 400. The last case leaves
  // pane 0 with id 60 and width 0, which the checks after the loop read back.
  for (const Case& c : {Case{120, 120, {120, 240}}, Case{100, 300, {100, 400}}, Case{0, 50, {0, 50}}}) {
    bar.SetPaneInfo(0, 60, framework::PANE_NORMAL, c.width0);
    bar.SetPaneInfo(1, 61, framework::PANE_NORMAL, c.width1);
    EXPECT_EQ(bar.PartEdges(), c.edges);
  }
  UINT id = 0, style = 0;
  int width = 0;
  bar.GetPaneInfo(0, id, style, width);
  EXPECT_EQ(id, 60u);
  EXPECT_EQ(width, 0);
}

TEST_F(StatusBarTest, PaneTextsRoundTripInTheAnsiCodePage) {
  // The empty text comes last, so pane 1 ends up cleared and the later check shows that writing
  // pane 0 does not touch it.
  for (const char* text : {"就緒", "等待設備連接!", ""}) {
    EXPECT_TRUE(bar.SetPaneText(1, text));
    EXPECT_EQ(bar.GetPaneText(1), text);
  }
  EXPECT_TRUE(bar.SetPaneText(0, "就緒"));
  EXPECT_EQ(bar.GetPaneText(0), "就緒");
  EXPECT_EQ(bar.GetPaneText(1), "");
  // Index 2 is one past the last pane: setting is refused and reading gives an empty text.
  EXPECT_FALSE(bar.SetPaneText(2, "no such pane"));
  EXPECT_EQ(bar.GetPaneText(2), "");
}

TEST_F(StatusBarTest, RepositionGivesTheBarTheBottomEdge) {
  framework::RepositionBars(parent);
  RECT client{};
  parent.GetClientRect(&client);
  RECT place{};
  bar.GetWindowRect(&place);
  // GetWindowRect answers in screen coordinates, so the rectangle is converted before it is
  // compared with the parent's client area.
  parent.ScreenToClient(&place);
  EXPECT_GT(place.bottom - place.top, 0);
  EXPECT_EQ(place.bottom, client.bottom);
  EXPECT_EQ(place.left, 0);
  EXPECT_EQ(place.right, client.right);
}

TEST_F(StatusBarTest, RepositionLeavesOtherChildrenAlone) {
  CWnd other;
  const RECT where{5, 5, 50, 50};
  // Shares the parent with the bar, so a reposition that moved every child would shift it from
  // where it was put.
  ASSERT_TRUE(other.Create(nullptr, WS_CHILD | WS_VISIBLE, where, &parent, 1009));
  framework::RepositionBars(parent);
  RECT place{};
  other.GetWindowRect(&place);
  parent.ScreenToClient(&place);
  EXPECT_EQ(place.left, 5);
  EXPECT_EQ(place.bottom, 50);
}

// Installed after the bar's own subclass, so it sees WM_NCDESTROY first: it lets the rest of
// the chain run, then looks at the property while the window is still there.
struct PropAtDestroy {
  // Both fields start at the failing answer, so a watcher that is never called cannot pass the
  // test.
  bool sawDestroy = false;
  bool propLeft = true;
};

// The data parameter carries the address of a PropAtDestroy, which must outlive the watched
// window.
LRESULT CALLBACK WatchProp(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data) {
  if (msg != WM_NCDESTROY) return DefSubclassProc(hwnd, msg, wParam, lParam);
  auto& seen = *reinterpret_cast<PropAtDestroy*>(data);
  // A subclass has to be taken off before its window is gone, and WM_NCDESTROY is the last chance
  // to do it.
  RemoveWindowSubclass(hwnd, &WatchProp, id);
  const LRESULT result = DefSubclassProc(hwnd, msg, wParam, lParam);
  seen.sawDestroy = true;
  seen.propLeft = GetPropA(hwnd, framework::BAR_STYLE_PROP) != nullptr;
  return result;
}

// However the bar goes (its own destruction, or its parent's), its property goes with it.
TEST_F(StatusBarTest, PlacementPropertyIsRemovedWithTheBar) {
  // Without this check, finding no property later would prove nothing.
  ASSERT_NE(GetPropA(bar.GetSafeHwnd(), framework::BAR_STYLE_PROP), nullptr);
  PropAtDestroy byParent;
  ASSERT_TRUE(SetWindowSubclass(bar.GetSafeHwnd(), &WatchProp, 1, reinterpret_cast<DWORD_PTR>(&byParent)));
  parent.DestroyWindow();
  EXPECT_TRUE(byParent.sawDestroy);
  EXPECT_FALSE(byParent.propLeft);

  // The fixture's parent is destroyed by now, so the second case needs a parent of its own.
  CWnd other;
  ASSERT_TRUE(other.Create("other", WS_POPUP, RECT{0, 0, 200, 100}, nullptr, 0));
  PropAtDestroy byOwner;
  {
    // Leaving this block destroys the bar through its own object while its parent lives on;
    // byOwner sits outside so that it can still be read.
    CStatusBar own;
    ASSERT_TRUE(own.Create(&other, kBarStyle, kBarId));
    ASSERT_TRUE(SetWindowSubclass(own.GetSafeHwnd(), &WatchProp, 1, reinterpret_cast<DWORD_PTR>(&byOwner)));
  }
  EXPECT_TRUE(byOwner.sawDestroy);
  EXPECT_FALSE(byOwner.propLeft);
}

}  // namespace
