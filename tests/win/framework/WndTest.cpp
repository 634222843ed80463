// Windows of our own class: creation, the object behind the handle, teardown, painting
// requests and the one-line wrappers.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "framework/Gdi.h"
#include "framework/Wnd.h"

namespace {

using framework::CWnd;
using framework::MessageMap;
using framework::MessageMapBase;

// A window that records what reaches it: counters for creation, destruction and painting, plus the
// arguments and default answer of the last double click. Its handlers also call the base or
// default handling, so the tests see the framework's normal behaviour and not a replacement for
// it. Setting failCreate before Create makes the creation handler refuse the window.
class ProbeWnd : public CWnd {
 public:
  // Destroys the window while the ProbeWnd part still exists. Left to the base destructor, the
  // virtual GetMessageMap would already resolve to CWnd's table and OnDestroy here would not be
  // reached. It also runs when the window is already gone, as after an explicit DestroyWindow.
  ~ProbeWnd() override { DestroyWindow(); }
  static const MessageMapBase& GetThisMessageMap();
  const MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  bool failCreate = false;
  int creates = 0;
  int destroys = 0;
  int paints = 0;
  // Neither TRUE nor FALSE, so it cannot be taken for a recorded paint.
  BOOL lastPaintErase = -1;
  POINT lastDblClk{-1, -1};
  LRESULT dblClkDefault = -1;

 private:
  // Answering -1 to WM_CREATE makes Windows destroy the window and fail the creation call. The
  // count goes up first, so a refused creation is still counted.
  int OnCreate(CREATESTRUCTW* cs) {
    ++creates;
    if (CWnd::OnCreate(cs) == -1 || failCreate) return -1;
    return 0;
  }
  void OnDestroy() {
    ++destroys;
    CWnd::OnDestroy();
  }
  void OnPaint() {
    // Painting must go through this object even though nothing is drawn: beginning a paint
    // validates the update region, and a region left invalid would bring WM_PAINT again and again.
    framework::CPaintDC dc(m_hWnd);
    ++paints;
    lastPaintErase = dc.PaintStruct().fErase;
  }
  void OnLButtonDblClk(UINT, POINT pt) {
    lastDblClk = pt;
    // Hands the current message on to the default procedure and keeps its answer; the field starts
    // at -1, so 0 shows that the call was made.
    dblClkDefault = Default();
  }
};

const MessageMapBase& ProbeWnd::GetThisMessageMap() {
  using M = MessageMap<ProbeWnd>;
  static const M map(&CWnd::GetThisMessageMap(), {
      M::OnCreate(&ProbeWnd::OnCreate),
      M::OnDestroy(&ProbeWnd::OnDestroy),
      M::OnPaint(&ProbeWnd::OnPaint),
      M::OnLButtonDblClk(&ProbeWnd::OnLButtonDblClk),
  });
  return map;
}

// The popup has no border or caption, so its client area is the full 300 by 200 that the
// invalidation test expects.
constexpr RECT kTopRect{0, 0, 300, 200};

TEST(Wnd, UserDataPointsAtTheObjectUntilNcDestroy) {
  ProbeWnd wnd;
  ASSERT_TRUE(wnd.Create("probe", WS_POPUP, kTopRect, nullptr, 0));
  // Copied because the object forgets its handle on destruction, and the checks after that still
  // need it.
  HWND hwnd = wnd.GetSafeHwnd();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(wnd.creates, 1);
  EXPECT_EQ(reinterpret_cast<CWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)), &wnd);
  EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), &wnd);

  EXPECT_TRUE(wnd.DestroyWindow());
  EXPECT_EQ(wnd.destroys, 1);
  EXPECT_EQ(wnd.GetSafeHwnd(), nullptr);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
}

TEST(Wnd, ForeignWindowHasNoObject) {
  HWND button = CreateWindowExA(0, "BUTTON", "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  // The lookup must tell windows of the framework from others and answer null here.
  EXPECT_EQ(CWnd::FromHandlePermanent(button), nullptr);
  DestroyWindow(button);
}

TEST(Wnd, DestructorDestroysOwnedWindowStillAlive) {
  HWND hwnd = nullptr;
  {
    ProbeWnd wnd;
    ASSERT_TRUE(wnd.Create("probe", WS_POPUP, kTopRect, nullptr, 0));
    hwnd = wnd.GetSafeHwnd();
  }
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(Wnd, AttachedWindowIsNotDestroyedWithTheWrapper) {
  HWND button = CreateWindowExA(0, "BUTTON", "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  {
    CWnd ref;
    // Attaching only borrows the handle: unlike a window made with Create, it outlives the
    // wrapper, and the test destroys it itself.
    ref.Attach(button);
    EXPECT_EQ(ref.GetSafeHwnd(), button);
  }
  EXPECT_TRUE(IsWindow(button));
  DestroyWindow(button);
}

TEST(Wnd, FailedCreateHandlerFailsCreation) {
  ProbeWnd wnd;
  wnd.failCreate = true;
  EXPECT_FALSE(wnd.Create("probe", WS_POPUP, kTopRect, nullptr, 0));
  EXPECT_EQ(wnd.creates, 1);
  EXPECT_EQ(wnd.GetSafeHwnd(), nullptr);
}

TEST(Wnd, ChildSitsOverItsRectangleWithItsId) {
  ProbeWnd parent;
  ASSERT_TRUE(parent.Create("parent", WS_POPUP, kTopRect, nullptr, 0));
  ProbeWnd child;
  // Given as edges, not as position and size: 110 - 10 is a width of 100 and 70 - 20 a height of
  // 50, as the client checks below expect.
  const RECT place{10, 20, 110, 70};
  ASSERT_TRUE(child.Create(nullptr, WS_CHILD | WS_VISIBLE, place, &parent, 42));
  EXPECT_EQ(child.GetDlgCtrlID(), 42);
  EXPECT_EQ(parent.GetDlgItem(42), child.GetSafeHwnd());
  EXPECT_EQ(GetParent(child.GetSafeHwnd()), parent.GetSafeHwnd());

  RECT client{};
  child.GetClientRect(&client);
  EXPECT_EQ(client.right, 100);
  EXPECT_EQ(client.bottom, 50);
  RECT outer{};
  child.GetWindowRect(&outer);
  parent.ScreenToClient(&outer);
  EXPECT_EQ(outer.left, 10);
  EXPECT_EQ(outer.top, 20);
  EXPECT_EQ(outer.right, 110);
  EXPECT_EQ(outer.bottom, 70);
}

TEST(Wnd, ClassTakesDoubleClicksAndHandlerCanPassThemOn) {
  ProbeWnd wnd;
  ASSERT_TRUE(wnd.Create("probe", WS_POPUP, kTopRect, nullptr, 0));
  // Windows produces double-click messages only for classes with this style. The message below is
  // sent directly and would arrive without it, so the style is checked separately.
  EXPECT_NE(GetClassLongPtrA(wnd.GetSafeHwnd(), GCL_STYLE) & CS_DBLCLKS, 0u);
  wnd.SendMessageA(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(7, 9));
  EXPECT_EQ(wnd.lastDblClk.x, 7);
  EXPECT_EQ(wnd.lastDblClk.y, 9);
  EXPECT_EQ(wnd.dblClkDefault, 0);  // DefWindowProc's answer
}

TEST(Wnd, InvalidateWithOrWithoutErasing) {
  struct Case {
    bool erase;
    BOOL paintMustErase;
  };
  for (const Case c : {Case{true, TRUE}, Case{false, FALSE}}) {
    SCOPED_TRACE(c.erase);
    ProbeWnd wnd;
    ASSERT_TRUE(wnd.Create("probe", WS_POPUP | WS_VISIBLE, kTopRect, nullptr, 0));
    // Uses up the paint due from showing the window, so that the region found later can come only
    // from Invalidate.
    wnd.UpdateWindow();
    RECT pending{};
    EXPECT_FALSE(GetUpdateRect(wnd.GetSafeHwnd(), &pending, FALSE));
    // The number of paints up to here is not fixed, so the test counts from this point.
    const int paintsBefore = wnd.paints;

    wnd.Invalidate(c.erase);
    EXPECT_TRUE(GetUpdateRect(wnd.GetSafeHwnd(), &pending, FALSE));
    EXPECT_EQ(pending.right - pending.left, 300);
    EXPECT_EQ(pending.bottom - pending.top, 200);
    wnd.UpdateWindow();
    EXPECT_EQ(wnd.paints, paintsBefore + 1);
    // Our class has no background brush: a requested erase is left to the painter.
    EXPECT_EQ(wnd.lastPaintErase, c.paintMustErase);
  }
}

TEST(Wnd, TextAndEnablingWrappers) {
  ProbeWnd wnd;
  ASSERT_TRUE(wnd.Create("probe", WS_POPUP, kTopRect, nullptr, 0));
  EXPECT_EQ(wnd.GetText(), "probe");
  // Given in code page 936, held by the window as the characters they are.
  const struct {
    const char* text;
    const wchar_t* held;
  } cases[] = {{"就緒", L"就緒"}, {"", L""}, {"COM3", L"COM3"}, {"斷開設備", L"斷開設備"}};
  // One window takes all the texts in turn, so the empty one also shows that an earlier text is
  // cleared.
  for (const auto& c : cases) {
    wnd.SetText(c.text);
    EXPECT_EQ(wnd.GetText(), c.text);
    EXPECT_EQ(wnd.GetWideText(), c.held);
  }

  EXPECT_TRUE(wnd.IsWindowEnabled());
  wnd.EnableWindow(false);
  EXPECT_FALSE(wnd.IsWindowEnabled());
  wnd.EnableWindow(true);
  EXPECT_TRUE(wnd.IsWindowEnabled());
}

TEST(Gdi, SelectionIsPutBackAtScopeEnd) {
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  HGDIOBJ before = GetCurrentObject(dc, OBJ_FONT);
  {
    // Declared before the guard, so it is destroyed after it: the old font is back in the DC
    // before this one is deleted, as GDI requires. The negative height asks for a character height
    // of 18 units, not a cell height.
    framework::CFont font(L"Tahoma", -18, FW_BOLD);
    ASSERT_NE(font.Get(), nullptr);
    framework::CSelectGuard select(dc, font.Get());
    framework::CTextColorGuard colour(dc, RGB(1, 2, 3));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), font.Get());
    EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
    LOGFONTA lf{};
    GetObjectA(font.Get(), sizeof lf, &lf);
    EXPECT_EQ(lf.lfHeight, -18);
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_STREQ(lf.lfFaceName, "Tahoma");
  }
  EXPECT_EQ(GetCurrentObject(dc, OBJ_FONT), before);
  // Black is the text colour a new DC starts with.
  EXPECT_EQ(GetTextColor(dc), RGB(0, 0, 0));
  // Comes after the inner scope because the guards write to the DC when they end.
  DeleteDC(dc);
}

}  // namespace
