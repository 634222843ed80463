// The program's texts at the Windows boundary: printf-style texts widened from code page 936,
// and a status bar pane that holds the characters given (read back wide).
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

#include "framework/StatusBar.h"
#include "framework/Text.h"

namespace {

TEST(Text, FormattedTextsAreWidenedAfterFillingIn) {
  EXPECT_EQ(framework::WideFormat("收縮壓: %3d mmHg", 7), L"收縮壓:   7 mmHg");
  EXPECT_EQ(framework::WideFormat("心    率: %3d", 120), L"心    率: 120");
  EXPECT_EQ(framework::WideFormat("%3d ", 300), L"300 ");
  EXPECT_EQ(framework::WideFormat("%s", ""), L"");
  // Longer than any fixed buffer would have held.
  const std::string many(500, 'x');
  EXPECT_EQ(framework::WideFormat("%s", many.c_str()), std::wstring(500, L'x'));
}

TEST(Text, PaneTextsReachTheControlAsTheirCharacters) {
  framework::CWnd parent;
  ASSERT_TRUE(parent.Create("parent", WS_POPUP, RECT{0, 0, 400, 200}, nullptr, 0));
  framework::CStatusBar bar;
  ASSERT_TRUE(bar.Create(&parent, WS_CHILD | WS_VISIBLE | framework::BAR_ALIGN_BOTTOM, framework::CONTROL_BAR_FIRST));
  const UINT ids[] = {1, 2};
  ASSERT_TRUE(bar.SetIndicators(ids, 2));
  ASSERT_TRUE(bar.SetPaneText(1, "報告： 高血壓，心率不齊!"));
  EXPECT_EQ(bar.GetPaneWideText(1), L"報告： 高血壓，心率不齊!");
  wchar_t held[64] = {};
  SendMessageW(bar.GetSafeHwnd(), SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(held));
  EXPECT_STREQ(held, L"報告： 高血壓，心率不齊!");
}

}  // namespace
