// The main dialog's start-up against simulated modules on COM3 and COM5: the port
// list, the status bar, the disabled device buttons, the screen over its placeholder, the
// message map, ending with Escape, and the application's start-up around the modal run.
//
// How these tests drive the dialog: Create() it modelessly on the test thread and read its
// state (const accessors, control windows), or run it modally with a thread timer that acts
// inside the modal loop (ModalRun below). Every wait is bounded.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "Canvas.h"
#include "DialogDriver.h"
#include "ModuleSim.h"
#include "ThrowingDialog.h"
#include "WinSupport.h"
#include "app/QuorvelApp.h"
#include "app/QuorvelDlg.h"
#include "framework/Text.h"
#include "res/resource.h"
#include "res/texts.h"

namespace {

using quorvel::winsupport::ComboEntries;
using quorvel::winsupport::CModuleSim;
using quorvel::winsupport::CPortHolder;
using quorvel::winsupport::ComLinkExists;

constexpr unsigned kSimulatedPorts[] = {3, 5};
constexpr unsigned kAbsentPorts[] = {1, 2, 4, 6, 7, 8, 9};

std::string WindowText(HWND hwnd) {
  char text[128] = {};
  GetWindowTextA(hwnd, text, sizeof text);
  return text;
}

RECT RectInParent(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Simulated modules on COM3 and COM5 for the whole suite; no other port may exist.
class MainDialogTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_failure.clear();  // each suite (this one and those derived from it) starts its own modules
    for (unsigned com : kSimulatedPorts) {
      auto sim = std::make_unique<CModuleSim>();
      if (!sim->Start(com)) {
        s_failure = "COM" + std::to_string(com) + ": " + sim->Failure();
        return;
      }
      s_sims.push_back(std::move(sim));
    }
  }
  static void TearDownTestSuite() { s_sims.clear(); }
  void SetUp() override {
    ASSERT_TRUE(s_failure.empty()) << s_failure;
    for (unsigned com : kAbsentPorts) ASSERT_FALSE(ComLinkExists(com)) << "COM" << com << " must be absent";
  }

  static std::vector<std::unique_ptr<CModuleSim>> s_sims;
  static std::string s_failure;
};
std::vector<std::unique_ptr<CModuleSim>> MainDialogTest::s_sims;
std::string MainDialogTest::s_failure;

TEST_F(MainDialogTest, PortListShowsPresentPortsAndSelectsTheHighest) {
  CQuorvelDlg dlg;
  ASSERT_TRUE(dlg.Create());
  HWND combo = dlg.GetDlgItem(IDC_PORTS);
  EXPECT_EQ(ComboEntries(combo), (std::vector<std::string>{"COM3", "COM5"}));
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 1);
}

// Ports held by another program are left out.
TEST_F(MainDialogTest, PortListLeavesOutHeldPorts) {
  CModuleSim com4;
  ASSERT_TRUE(com4.Start(4)) << com4.Failure();
  struct Case {
    std::vector<unsigned> held;
    std::vector<std::string> listed;
    int selected;
  };
  const Case cases[] = {
      {{4}, {"COM3", "COM5"}, 1},
      {{5}, {"COM3", "COM4"}, 1},
      {{3, 4, 5}, {}, CB_ERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.held));
    std::vector<std::unique_ptr<CPortHolder>> holders;
    for (unsigned com : c.held) {
      holders.push_back(std::make_unique<CPortHolder>());
      ASSERT_TRUE(holders.back()->Open(com)) << "COM" << com;
    }
    CQuorvelDlg dlg;
    ASSERT_TRUE(dlg.Create());
    HWND combo = dlg.GetDlgItem(IDC_PORTS);
    EXPECT_EQ(ComboEntries(combo), c.listed);
    EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), c.selected);
  }
}

TEST(MainDialogNoPorts, EmptyListWithNothingSelectedAndNoMessage) {
  for (unsigned com = 1; com <= 9; ++com) ASSERT_FALSE(ComLinkExists(com)) << "COM" << com << " must be absent";
  int boxes = 0;
  auto previous = framework::SetMessageBoxSink([&boxes](HWND, const std::wstring&, const std::wstring&, UINT) {
    ++boxes;
    return IDOK;
  });
  CQuorvelDlg dlg;
  const bool created = dlg.Create();
  framework::SetMessageBoxSink(previous);
  ASSERT_TRUE(created);
  HWND combo = dlg.GetDlgItem(IDC_PORTS);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(boxes, 0);
}

class StartedDialog : public MainDialogTest {
 protected:
  void SetUp() override {
    MainDialogTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(dlg.Create());
  }
  CQuorvelDlg dlg;
};

TEST_F(StartedDialog, StatusBarPanesAndTexts) {
  const framework::CStatusBar& bar = dlg.StatusBar();
  ASSERT_NE(bar.GetSafeHwnd(), nullptr);
  EXPECT_EQ(GetDlgCtrlID(bar.GetSafeHwnd()), IDC_STATUS_BAR);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(bar.GetSafeHwnd(), GWL_STYLE)) & 0xFFFF0000u, 0x50000000u);
  ASSERT_EQ(bar.GetCount(), 2);
  EXPECT_EQ(bar.GetPaneText(STATUS_PANE_READY), quorvel::texts::READY);
  EXPECT_EQ(bar.GetPaneText(STATUS_PANE_REPORT), quorvel::texts::WAITING);

  RECT client{};
  bar.GetClientRect(&client);
  const int w = client.right - client.left;
  ASSERT_GT(w, 100);
  struct Pane {
    UINT id;
    int width;
  };
  const Pane expected[] = {{60, 100}, {61, w - 100}};
  for (int i = 0; i < 2; ++i) {
    UINT id = 0, style = 1;
    int width = 0;
    bar.GetPaneInfo(i, id, style, width);
    EXPECT_EQ(id, expected[i].id) << i;
    EXPECT_EQ(style, framework::PANE_NORMAL) << i;
    EXPECT_EQ(width, expected[i].width) << i;
  }
  EXPECT_EQ(bar.PartEdges(), (std::vector<int>{100, w}));

  // The bar takes the bottom edge of the dialog's client area.
  RECT dialogClient{};
  dlg.GetClientRect(&dialogClient);
  const RECT place = RectInParent(bar.GetSafeHwnd());
  EXPECT_EQ(place.bottom, dialogClient.bottom);
  EXPECT_EQ(place.right - place.left, dialogClient.right);
}

// The ink of one colour inside `area` of a picture, cropped to the smallest rectangle holding
// it, one string of '#' and '.' per row: the shape of a drawn text wherever it was placed.
std::vector<std::string> InkShape(const quorvel::winsupport::CCanvas& picture, COLORREF ink, const RECT& area) {
  RECT box{area.right, area.bottom, area.left - 1, area.top - 1};
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (picture.At(x, y) == ink) {
        box.left = std::min<LONG>(box.left, x), box.right = std::max<LONG>(box.right, x);
        box.top = std::min<LONG>(box.top, y), box.bottom = std::max<LONG>(box.bottom, y);
      }
  std::vector<std::string> rows;
  for (int y = box.top; y <= box.bottom; ++y) {
    std::string row;
    for (int x = box.left; x <= box.right; ++x) row += picture.At(x, y) == ink ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

// Each pane's text, as the bar draws it, has the very shape of that text drawn with the
// dialog's own font (the font every other Chinese text of the window reads in) into a memory
// picture in this process: a bar drawing its texts in another font, one whose Chinese glyphs
// come through font linking at a size where their strokes break, fails here.
TEST_F(StartedDialog, StatusBarTextsAreDrawnLikeTheDialogsOwnTexts) {
  HWND bar = dlg.StatusBar().GetSafeHwnd();
  const auto font = reinterpret_cast<HFONT>(SendMessageW(dlg.GetSafeHwnd(), WM_GETFONT, 0, 0));
  ASSERT_NE(font, nullptr);
  const COLORREF ink = GetSysColor(COLOR_BTNTEXT);
  RECT client{};
  GetClientRect(bar, &client);
  quorvel::winsupport::CCanvas drawn(client.right, client.bottom, GetSysColor(COLOR_BTNFACE));
  SendMessageW(bar, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(drawn.Dc()), PRF_CLIENT | PRF_ERASEBKGND);
  for (int pane : {STATUS_PANE_READY, STATUS_PANE_REPORT}) {
    const std::wstring text = dlg.StatusBar().GetPaneWideText(pane);
    SCOPED_TRACE(framework::NarrowText(text.c_str()));
    RECT area{};
    ASSERT_TRUE(SendMessageW(bar, SB_GETRECT, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(&area)));
    quorvel::winsupport::CCanvas reference(client.right, client.bottom, GetSysColor(COLOR_BTNFACE));
    const HGDIOBJ previous = SelectObject(reference.Dc(), font);
    SetTextColor(reference.Dc(), ink);
    SetBkMode(reference.Dc(), TRANSPARENT);
    TextOutW(reference.Dc(), 2, 2, text.c_str(), static_cast<int>(text.size()));
    SelectObject(reference.Dc(), previous);
    const std::vector<std::string> expected = InkShape(reference, ink, reference.Rect());
    ASSERT_FALSE(expected.empty());
    const std::vector<std::string> got = InkShape(drawn, ink, area);
    EXPECT_EQ(got, expected) << "drawn:\n" << testing::PrintToString(got) << "\nexpected:\n"
                             << testing::PrintToString(expected);
  }
}

TEST_F(StartedDialog, DeviceButtonsDisabledConnectAndListEnabled) {
  struct Case {
    int id;
    bool enabled;
    const char* text;
  };
  const Case cases[] = {
      {IDC_CONNECT, true, "打開串口"}, {IDC_PORTS, true, nullptr},      {IDC_START, false, "啓動測量"},
      {IDC_STOP, false, "停止測量"},   {IDC_SLEEP, false, "傳感器休眠"}, {IDC_WAKE, false, "傳感器喚醒"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    HWND control = dlg.GetDlgItem(c.id);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(IsWindowEnabled(control) != FALSE, c.enabled);
    if (c.text) {
      EXPECT_EQ(WindowText(control), c.text);
    }
  }
  EXPECT_FALSE(dlg.IsPortOpen());
  EXPECT_FALSE(dlg.IsBusy());
  EXPECT_FALSE(dlg.PressureSeen());
}

TEST_F(StartedDialog, ControlsBoundInOrder) {
  EXPECT_EQ(dlg.BoundControlIds(),
            (std::vector<int>{IDC_PORTS, IDC_CONNECT, IDC_SLEEP, IDC_STOP, IDC_WAKE, IDC_START}));
}

TEST_F(StartedDialog, ScreenSitsOverThePlaceholder) {
  const CBPScreenWnd& screen = dlg.Screen();
  HWND hwnd = screen.GetSafeHwnd();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(dlg.GetDlgItem(IDC_SCREEN), hwnd);
  EXPECT_EQ(GetParent(hwnd), dlg.GetSafeHwnd());
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE)) & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
  HWND frame = dlg.GetDlgItem(IDC_SCREEN_FRAME);
  ASSERT_NE(frame, nullptr);  // the placeholder stays
  const RECT frameRect = RectInParent(frame);
  EXPECT_TRUE(SameRect(RectInParent(hwnd), frameRect));
  EXPECT_GT(frameRect.right - frameRect.left, 0);
  EXPECT_EQ(screen.View(), VIEW_IDLE);
  EXPECT_EQ(screen.MeasuringCaption(), quorvel::texts::SCREEN_MEASURING);
}

TEST_F(StartedDialog, IconIsSetAndAnswersTheDragQuery) {
  ASSERT_NE(dlg.Icon(), nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(dlg.SendMessageA(WM_GETICON, ICON_BIG, 0)), dlg.Icon());
  EXPECT_EQ(reinterpret_cast<HICON>(dlg.SendMessageA(WM_GETICON, ICON_SMALL, 0)), dlg.Icon());
  EXPECT_EQ(reinterpret_cast<HICON>(dlg.SendMessageA(WM_QUERYDRAGICON, 0, 0)), dlg.Icon());
}

TEST_F(StartedDialog, CaptionComesFromTheTemplate) {
  EXPECT_EQ(WindowText(dlg.GetSafeHwnd()), QUORVEL_WINDOW_CAPTION);
}

TEST_F(MainDialogTest, CloseBoxAndCancelEndTheDialog) {
  struct Case {
    const char* what;
    UINT msg;
    WPARAM wParam;
  };
  for (const Case& c : {Case{"close box", WM_SYSCOMMAND, SC_CLOSE}, Case{"cancel", WM_COMMAND, IDCANCEL}}) {
    SCOPED_TRACE(c.what);
    CQuorvelDlg dlg;
    ASSERT_TRUE(dlg.Create());
    HWND hwnd = dlg.GetSafeHwnd();
    HWND screen = dlg.Screen().GetSafeHwnd();
    dlg.SendMessageA(c.msg, c.wParam, 0);
    // The dialog manager posts the cancel command for the close box.
    quorvel::winsupport::PumpUntil([hwnd] { return !IsWindow(hwnd); }, 2000);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindow(screen));
    EXPECT_EQ(dlg.Result(), IDCANCEL);
    EXPECT_EQ(dlg.Screen().GetSafeHwnd(), nullptr);
  }
}

TEST(MainDialogMap, HandlersInOrder) {
  const UINT clicked = BN_CLICKED;
  const std::vector<framework::MessageKey> expected = {
      {WM_USER + 7, 0, 0},   {WM_USER + 9, 0, 0},   {WM_USER + 10, 0, 0}, {WM_DPICHANGED, 0, 0},
      {WM_SYSCOMMAND, 0, 0}, {WM_PAINT, 0, 0},
      {WM_TIMER, 0, 0},      {WM_QUERYDRAGICON, 0, 0},
      {WM_COMMAND, clicked, IDC_CONNECT}, {WM_COMMAND, clicked, IDC_SLEEP}, {WM_COMMAND, clicked, IDC_WAKE},
      {WM_COMMAND, clicked, IDC_STOP},    {WM_COMMAND, clicked, IDC_START},
      {WM_COMMAND, CBN_DROPDOWN, IDC_PORTS}};
  EXPECT_EQ(CQuorvelDlg::GetThisMessageMap().Keys(), expected);
  EXPECT_EQ(CQuorvelDlg::GetThisMessageMap().Base(), &framework::CDialogEx::GetThisMessageMap());
}

// ---- modal runs: a thread timer acts inside the modal loop ----

struct ModalRun {
  std::function<void(HWND dialog)> inside;  // runs once, when the dialog exists
  bool ran = false;
  int ticks = 0;
};
ModalRun* g_pRun = nullptr;

HWND FindMainDialog() {
  framework::CWinApp* app = framework::TheApp();
  if (app != nullptr && app->m_pMainWnd != nullptr) return app->m_pMainWnd->GetSafeHwnd();
  return nullptr;
}

void CALLBACK ActInsideModalLoop(HWND, UINT, UINT_PTR, DWORD) {
  if (g_pRun == nullptr) return;
  ++g_pRun->ticks;
  HWND dialog = FindMainDialog();
  if (dialog != nullptr && !g_pRun->ran) {
    g_pRun->ran = true;
    g_pRun->inside(dialog);
    PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
  } else if (g_pRun->ticks > 500 && dialog != nullptr) {
    EndDialog(dialog, 999);  // bound: Escape did not end it within about 5 s
  }
}

// modal(): a call that runs the dialog modally; `inside` sees the running dialog, then Escape
// ends it. What modal() returned.
template <class ModalCall>
auto WithModalRun(ModalRun& run, ModalCall modal) {
  g_pRun = &run;
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, &ActInsideModalLoop);
  const auto result = modal();
  KillTimer(nullptr, timer);
  g_pRun = nullptr;
  return result;
}

// Runs the application's start-up under WithModalRun.
BOOL RunStartUp(CQuorvelApp& app, ModalRun& run) {
  return WithModalRun(run, [&] { return app.InitInstance(); });
}

// Runs dlg as the application's main dialog under WithModalRun.
INT_PTR RunMainDialog(CQuorvelApp& app, CQuorvelDlg& dlg, ModalRun& run) {
  app.m_pMainWnd = &dlg;
  const INT_PTR result = WithModalRun(run, [&] { return dlg.DoModal(); });
  app.m_pMainWnd = nullptr;
  return result;
}

TEST_F(MainDialogTest, StartUpRunsTheDialogModallyAndEndsWithEscape) {
  CQuorvelApp app;
  EXPECT_EQ(app.m_dwRestartManagerSupportFlags, 1u);
  struct Seen {
    std::string report, ready;
    int shellManagers = -1;
    bool controlHosting = false;
    framework::VisualManager look = framework::VisualManager::None;
    std::string registryKey;
    HWND dialog = nullptr;
  } seen;
  ModalRun run;
  run.inside = [&](HWND dialog) {
    seen.dialog = dialog;
    auto* dlg = static_cast<CQuorvelDlg*>(framework::CDialogEx::FromDialogHandle(dialog));
    if (dlg != nullptr) {
      seen.ready = dlg->StatusBar().GetPaneText(0);
      seen.report = dlg->StatusBar().GetPaneText(1);
    }
    seen.shellManagers = framework::CShellManager::LiveCount();
    seen.controlHosting = app.ControlContainerEnabled();
    seen.look = framework::DefaultVisualManager();
    seen.registryKey = app.RegistryKey();
  };
  // The visual manager is process-wide: start from none so that the start-up is seen to set
  // it, and put back what was there for the tests after this one.
  const framework::VisualManager lookBefore = framework::DefaultVisualManager();
  framework::SetDefaultVisualManager(framework::VisualManager::None);
  EXPECT_FALSE(RunStartUp(app, run));
  framework::SetDefaultVisualManager(lookBefore);
  ASSERT_TRUE(run.ran);
  EXPECT_LT(run.ticks, 500) << "the dialog did not end with Escape";
  EXPECT_EQ(seen.ready, quorvel::texts::READY);
  EXPECT_EQ(seen.report, quorvel::texts::WAITING);
  EXPECT_EQ(seen.shellManagers, 1);
  EXPECT_TRUE(seen.controlHosting);
  EXPECT_EQ(seen.look, framework::VisualManager::WindowsNative);
  EXPECT_EQ(seen.registryKey, quorvel::texts::REGISTRY_KEY);
  // Afterwards: the dialog and the shell manager are gone.
  EXPECT_FALSE(IsWindow(seen.dialog));
  EXPECT_EQ(framework::CShellManager::LiveCount(), 0);
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST(MainDialogEnd, ModalRunEndsWithCancelOnEscape) {
  CQuorvelApp app;  // gives FindMainDialog its main window
  CQuorvelDlg dlg;
  ModalRun run;
  run.inside = [](HWND) {};
  const INT_PTR result = RunMainDialog(app, dlg, run);
  EXPECT_TRUE(run.ran);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
  EXPECT_EQ(dlg.Screen().GetSafeHwnd(), nullptr);
}

// The main dialog with one more handler, which throws.
using quorvel::winsupport::WM_FAILING;
using FailingMainDialog = quorvel::winsupport::CThrowingDialog;

// A handler of the connected main dialog throws: one failure box naming the message, the modal
// run ends, and the program ends the ordinary way: the dialog object goes, and with it its
// port, which lets the device go.
TEST_F(MainDialogTest, HandlerThatThrowsEndsTheRunAndThePortIsReleased) {
  quorvel::winsupport::CBoxRecorder boxes;
  CQuorvelApp app;  // gives FindMainDialog its main window
  bool connected = false;
  {
    FailingMainDialog dlg;
    ModalRun run;
    run.inside = [&](HWND dialog) {
      quorvel::winsupport::Click(dialog, IDC_CONNECT);
      connected = dlg.IsPortOpen();
      PostMessageA(dialog, WM_FAILING, 0, 0);
    };
    const INT_PTR result = RunMainDialog(app, dlg, run);
    EXPECT_EQ(result, IDABORT);
    CPortHolder whileTheDialogLives;
    EXPECT_FALSE(whileTheDialogLives.Open(5)) << "the port was let go before its dialog";
  }
  EXPECT_TRUE(connected);
  const std::vector<std::string> failures = boxes.Failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "WARNING:  Window message 0x8001 Failed with the following error: \nhandler failed\n"
                         "The program ends.\n");
  EXPECT_TRUE(boxes.Boxes().empty());
  CPortHolder afterwards;
  EXPECT_TRUE(afterwards.Open(5)) << "the device is still held: " << afterwards.OpenError();
}

TEST(MainApp, AnswersOnlyTheHelpCommand) {
  CQuorvelApp app;
  EXPECT_EQ(app.AppTitle(), L"app_win_tests");
  EXPECT_TRUE(app.OnWndMsg(WM_COMMAND, MAKEWPARAM(0xE146, 0), 0, nullptr));
  EXPECT_FALSE(app.OnWndMsg(WM_COMMAND, MAKEWPARAM(IDC_CONNECT, BN_CLICKED), 0, nullptr));
  EXPECT_FALSE(app.OnWndMsg(WM_PAINT, 0, 0, nullptr));
  EXPECT_EQ(app.HelpRequests(), 1);
}

}  // namespace
