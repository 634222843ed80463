// Dialogs from a template: binding, commands, default OK/Cancel, modal and modeless runs,
// the application object's commands and the application message box, and the failure
// barrier: a handler that throws, a template that lacks a control.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "FrameworkTestIds.h"
#include "framework/Controls.h"
#include "framework/DialogEx.h"
#include "framework/WinApp.h"

namespace {

using framework::CButton;
using framework::CComboBox;
using framework::CDialogEx;
using framework::MessageMap;
using framework::MessageMapBase;
using quorvel::winsupport::CBoxRecorder;

// A message whose handler throws, in the dialog and in a window of our own class.
constexpr UINT WM_FAILING = WM_APP + 1;
// A message that makes the dialog create its child window (from inside its run).
constexpr UINT WM_MAKE_CHILD = WM_APP + 2;
constexpr UINT kChildId = 900;

// A child window of our own class whose handler throws something that is no std::exception;
// its creation throws too when asked to.
class FailingWnd : public framework::CWnd {
 public:
  ~FailingWnd() override { DestroyWindow(); }
  static const MessageMapBase& GetThisMessageMap() {
    using M = MessageMap<FailingWnd>;
    static const M map(&CWnd::GetThisMessageMap(), {
        M::OnCreate(&FailingWnd::OnCreate),
        M::OnMessage(WM_FAILING, &FailingWnd::OnFailing),
    });
    return map;
  }
  const MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  bool throwOnCreate = false;

 private:
  int OnCreate(CREATESTRUCTW* cs) {
    if (throwOnCreate) throw std::runtime_error("creation failed");
    return CWnd::OnCreate(cs);
  }
  void OnFailing() { throw 42; }
};

class ProbeDialog : public CDialogEx {
 public:
  explicit ProbeDialog(UINT templateId = IDD_FW_TEST) : CDialogEx(templateId) {}
  ~ProbeDialog() override { DestroyWindow(); }
  static const MessageMapBase& GetThisMessageMap();
  const MessageMapBase& GetMessageMap() const override { return GetThisMessageMap(); }

  CComboBox m_cbList;
  CButton m_btnMain;
  int clicks = 0;
  int closes = 0;
  int inits = 0;
  bool throwOnInit = false;
  FailingWnd child;
  bool childMade = false;
  bool childWindowThere = false;

 protected:
  void DoDataExchange(framework::CControlBinder& bind) override {
    bind.Control(IDC_FW_COMBO, m_cbList);
    bind.Control(IDC_FW_BUTTON, m_btnMain);
  }
  BOOL OnInitDialog() override {
    CDialogEx::OnInitDialog();
    ++inits;
    if (throwOnInit) throw std::runtime_error("initialisation failed");
    return TRUE;
  }

 private:
  void OnMain() { ++clicks; }
  void OnClose() {
    ++closes;
    Default();  // the dialog manager turns it into IDCANCEL
  }
  void OnFailing() { throw std::runtime_error("handler failed"); }
  void OnMakeChild() {
    childMade = child.Create(nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 20, 20}, this, kChildId);
    childWindowThere = ::GetDlgItem(m_hWnd, kChildId) != nullptr;
  }
};

const MessageMapBase& ProbeDialog::GetThisMessageMap() {
  using M = MessageMap<ProbeDialog>;
  static const M map(&CDialogEx::GetThisMessageMap(), {
      M::OnCommand(BN_CLICKED, IDC_FW_BUTTON, &ProbeDialog::OnMain),
      M::OnMessage(WM_CLOSE, &ProbeDialog::OnClose),
      M::OnMessage(WM_FAILING, &ProbeDialog::OnFailing),
      M::OnMessage(WM_MAKE_CHILD, &ProbeDialog::OnMakeChild),
  });
  return map;
}

LRESULT Click(HWND dialog, int id) {
  return SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                      reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

TEST(Dialog, ModelessCreateBindsControlsInOrder) {
  ProbeDialog dlg;
  ASSERT_TRUE(dlg.Create());
  HWND hwnd = dlg.GetSafeHwnd();
  EXPECT_EQ(dlg.inits, 1);
  EXPECT_EQ(dlg.BoundControlIds(), (std::vector<int>{IDC_FW_COMBO, IDC_FW_BUTTON}));
  EXPECT_EQ(dlg.m_cbList.GetSafeHwnd(), GetDlgItem(hwnd, IDC_FW_COMBO));
  EXPECT_EQ(dlg.m_btnMain.GetSafeHwnd(), GetDlgItem(hwnd, IDC_FW_BUTTON));
  EXPECT_EQ(reinterpret_cast<CDialogEx*>(GetWindowLongPtrA(hwnd, DWLP_USER)), &dlg);
  EXPECT_EQ(CDialogEx::FromDialogHandle(hwnd), &dlg);
  EXPECT_EQ(framework::CWnd::FromHandlePermanent(hwnd), &dlg);
}

TEST(Dialog, ControlWrappers) {
  ProbeDialog dlg;
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(dlg.m_btnMain.GetText(), "打開串口");
  EXPECT_EQ(dlg.m_btnMain.GetWideText(), L"打開串口");
  dlg.m_btnMain.SetText("斷開設備");
  EXPECT_EQ(dlg.m_btnMain.GetText(), "斷開設備");
  EXPECT_EQ(dlg.m_btnMain.GetWideText(), L"斷開設備");
  dlg.m_btnMain.EnableWindow(false);
  EXPECT_FALSE(dlg.m_btnMain.IsWindowEnabled());

  CComboBox& combo = dlg.m_cbList;
  EXPECT_EQ(combo.GetCount(), 0);
  EXPECT_EQ(combo.GetCurSel(), CB_ERR);
  for (const char* name : {"COM5", "COM3", "COM4"}) EXPECT_GE(combo.AddString(name), 0);
  ASSERT_EQ(combo.GetCount(), 3);
  // The list is sorted.
  EXPECT_EQ(combo.GetLBText(0), "COM3");
  EXPECT_EQ(combo.GetLBText(2), "COM5");
  EXPECT_EQ(combo.GetLBText(3), "");
  EXPECT_EQ(combo.SetCurSel(2), 2);
  EXPECT_EQ(combo.GetCurSel(), 2);
}

TEST(Dialog, ClickReachesMappedHandlerOnly) {
  ProbeDialog dlg;
  ASSERT_TRUE(dlg.Create());
  Click(dlg.GetSafeHwnd(), IDC_FW_BUTTON);
  Click(dlg.GetSafeHwnd(), IDC_FW_OTHER_BUTTON);
  EXPECT_EQ(dlg.clicks, 1);
  EXPECT_TRUE(IsWindow(dlg.GetSafeHwnd()));
}

// Dispatches what is already queued for this thread (a bounded number of messages).
void PumpWaitingMessages() {
  MSG msg;
  for (int i = 0; i < 1000 && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

TEST(Dialog, DefaultCommandsEndTheDialog) {
  struct Case {
    const char* what;
    UINT msg;
    WPARAM wParam;
    INT_PTR result;
    int closes;
  };
  const Case cases[] = {
      {"cancel", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), IDCANCEL, 0},
      {"ok", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), IDOK, 0},
      {"close box", WM_SYSCOMMAND, SC_CLOSE, IDCANCEL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    HWND hwnd = dlg.GetSafeHwnd();
    SendMessageA(hwnd, c.msg, c.wParam, 0);
    PumpWaitingMessages();  // the dialog manager posts IDCANCEL for WM_CLOSE
    EXPECT_EQ(dlg.Result(), c.result);
    EXPECT_EQ(dlg.closes, c.closes);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
  }
}

// The modal run: a thread timer acts inside the dialog's own modal loop. On its first tick with
// the dialog there it posts the message asked for (none: 0), `times` times; after 100 such
// ticks it ends the dialog with 999, so that a run the message did not end is bounded.
struct ModalScript {
  ProbeDialog* dlg = nullptr;
  UINT msg = 0;
  WPARAM wParam = 0;
  int times = 1;
  int ticks = 0;
};
ModalScript g_modal;

void CALLBACK ActInModalLoop(HWND, UINT, UINT_PTR, DWORD) {
  HWND hwnd = g_modal.dlg ? g_modal.dlg->GetSafeHwnd() : nullptr;
  if (hwnd == nullptr) return;
  if (++g_modal.ticks == 1 && g_modal.msg != 0) {
    for (int i = 0; i < g_modal.times; ++i) PostMessageA(hwnd, g_modal.msg, g_modal.wParam, 0);
  } else if (g_modal.ticks > 100) {
    EndDialog(hwnd, 999);
  }
}

INT_PTR DoModalPosting(ProbeDialog& dlg, UINT msg, WPARAM wParam = 0, int times = 1) {
  g_modal = ModalScript{&dlg, msg, wParam, times, 0};
  const UINT_PTR timer = SetTimer(nullptr, 0, 10, &ActInModalLoop);
  const INT_PTR result = dlg.DoModal();
  KillTimer(nullptr, timer);
  g_modal = ModalScript{};
  return result;
}

TEST(Dialog, EscapeEndsModalRunWithCancel) {
  ProbeDialog dlg;
  const INT_PTR result = DoModalPosting(dlg, WM_KEYDOWN, VK_ESCAPE);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg.inits, 1);
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
}

TEST(Dialog, MissingTemplateFailsModalRun) {
  CDialogEx dlg(4321);
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_FALSE(dlg.Create());
}

TEST(App, RegistersItselfTakesTitleAndAnswersHelpCommand) {
  EXPECT_EQ(framework::TheApp(), nullptr);
  {
    framework::CWinApp app;
    EXPECT_EQ(framework::TheApp(), &app);
    EXPECT_EQ(app.AppTitle(), L"framework_win_tests");
    ProbeDialog dlg;
    ASSERT_TRUE(dlg.Create());
    // A command the dialog does not take goes on to the application object.
    SendMessageA(dlg.GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(framework::ID_APP_HELP, 0), 0);
    EXPECT_EQ(app.HelpRequests(), 1);
    EXPECT_EQ(dlg.clicks, 0);
  }
  EXPECT_EQ(framework::TheApp(), nullptr);
}

TEST(App, MessageBoxUsesTheTitleAndCanBeCaptured) {
  framework::CWinApp app;
  struct Seen {
    std::wstring text, caption;
    UINT type = 0;
  } seen;
  auto previous = framework::SetMessageBoxSink(
      [&seen](HWND, const std::wstring& text, const std::wstring& caption, UINT type) {
        seen = {text, caption, type};
        return IDOK;
      });
  EXPECT_EQ(framework::AppMessageBox("沒有發現串口或被占用!", MB_OK), IDOK);
  framework::SetMessageBoxSink(previous);
  EXPECT_EQ(seen.text, L"沒有發現串口或被占用!");
  EXPECT_EQ(seen.caption, L"framework_win_tests");
  EXPECT_EQ(seen.type, static_cast<UINT>(MB_OK));
}

}  // namespace

namespace {

// The barrier's text for a handler of `msg` that threw `error`.
std::string FailureText(UINT msg, const std::string& error) {
  char number[8];
  std::snprintf(number, sizeof number, "0x%04X", msg);
  return std::string("WARNING:  Window message ") + number + " Failed with the following error: \n" + error +
         "\nThe program ends.\n";
}

// A handler that throws: the barrier shows it once, naming the message, and ends the dialog;
// the dialog object is whole and ends as usual.
TEST(FailureBarrier, HandlerThatThrowsEndsTheModelessDialog) {
  CBoxRecorder boxes;
  ProbeDialog dlg;
  ASSERT_TRUE(dlg.Create());
  const HWND hwnd = dlg.GetSafeHwnd();
  SendMessageA(hwnd, WM_FAILING, 0, 0);
  EXPECT_EQ(boxes.Failures(), std::vector<std::string>{FailureText(WM_FAILING, "handler failed")});
  EXPECT_EQ(boxes.FailureCaptions(), std::vector<std::string>{"Application Error"});
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(dlg.Result(), IDABORT);
}

TEST(FailureBarrier, HandlerThatThrowsEndsTheModalRun) {
  CBoxRecorder boxes;
  ProbeDialog dlg;
  const INT_PTR result = DoModalPosting(dlg, WM_FAILING);
  EXPECT_EQ(result, IDABORT);
  EXPECT_EQ(boxes.Failures(), std::vector<std::string>{FailureText(WM_FAILING, "handler failed")});
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
}

// In a window of our own class inside a dialog: the dialog it belongs to ends.
TEST(FailureBarrier, ChildWindowHandlerThatThrowsEndsItsDialog) {
  CBoxRecorder boxes;
  ProbeDialog dlg;
  ASSERT_TRUE(dlg.Create());
  FailingWnd child;
  ASSERT_TRUE(child.Create(nullptr, WS_CHILD | WS_VISIBLE, RECT{0, 0, 20, 20}, &dlg, 900));
  const HWND childHwnd = child.GetSafeHwnd();
  SendMessageA(childHwnd, WM_FAILING, 0, 0);
  EXPECT_EQ(boxes.Failures(), std::vector<std::string>{FailureText(WM_FAILING, "an exception of unknown type")});
  EXPECT_FALSE(IsWindow(dlg.GetSafeHwnd()));
  EXPECT_FALSE(IsWindow(childHwnd));
  EXPECT_EQ(dlg.Result(), IDABORT);
}

// While its box is up (a real box keeps the thread's messages flowing) the faulted dialog is
// already ended: hidden, taking no clicks. The same fault repeated meanwhile shows no second
// box.
TEST(FailureBarrier, DialogEndsBeforeItsBoxAndARepeatedFaultShowsNoSecondBox) {
  CBoxRecorder boxes;
  ProbeDialog dlg;
  struct AtFirstBox {
    int shown = 0;
    bool visible = true;
  } seen;
  boxes.SetWhileFailureShown([&](const std::string&) {
    if (++seen.shown > 1) return;
    seen.visible = IsWindowVisible(dlg.GetSafeHwnd()) != FALSE;
    PumpWaitingMessages();  // the box's own message loop: the repeated faults arrive now
  });
  const INT_PTR result = DoModalPosting(dlg, WM_FAILING, 0, 3);
  EXPECT_EQ(result, IDABORT);
  EXPECT_FALSE(seen.visible) << "the box came while the faulted dialog was still on screen";
  EXPECT_EQ(boxes.Failures(), std::vector<std::string>{FailureText(WM_FAILING, "handler failed")});
}

// A throw while a window is being made fails the making: no half-built window lives on; the
// dialog it belongs to ends, and the fault is shown once.
TEST(FailureBarrier, ThrowDuringCreationFailsTheCreation) {
  {
    SCOPED_TRACE("WM_CREATE of a child window, in the modal run");
    CBoxRecorder boxes;
    ProbeDialog dlg;
    dlg.child.throwOnCreate = true;
    EXPECT_EQ(DoModalPosting(dlg, WM_MAKE_CHILD), IDABORT);
    EXPECT_FALSE(dlg.childMade);
    EXPECT_FALSE(dlg.childWindowThere);
    EXPECT_EQ(dlg.child.GetSafeHwnd(), nullptr);
    EXPECT_EQ(boxes.Failures(), std::vector<std::string>{FailureText(WM_CREATE, "creation failed")});
  }
  const std::string initFailed = FailureText(WM_INITDIALOG, "initialisation failed");
  {
    SCOPED_TRACE("modeless dialog's initialisation");
    CBoxRecorder boxes;
    ProbeDialog dlg;
    dlg.throwOnInit = true;
    EXPECT_FALSE(dlg.Create());
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    EXPECT_EQ(dlg.Result(), IDABORT);
    EXPECT_EQ(boxes.Failures(), std::vector<std::string>{initFailed});
  }
  {
    SCOPED_TRACE("modal dialog's initialisation");
    CBoxRecorder boxes;
    ProbeDialog dlg;
    dlg.throwOnInit = true;
    EXPECT_EQ(DoModalPosting(dlg, 0), IDABORT);
    EXPECT_EQ(boxes.Failures(), std::vector<std::string>{initFailed});
  }
}

// A control the dialog binds is not in its template: reported at once, naming it, and the
// dialog does not run.
TEST(FailureBarrier, TemplateLackingABoundControlIsReportedAndEndsTheDialog) {
  const std::string expected =
      "WARNING:  Dialog template 201 Failed with the following error: \nlacks control 301\nThe program ends.\n";
  {
    CBoxRecorder boxes;
    ProbeDialog dlg(IDD_FW_LACKING);
    EXPECT_EQ(DoModalPosting(dlg, 0), IDABORT);
    EXPECT_EQ(boxes.Failures(), std::vector<std::string>{expected});
    EXPECT_EQ(boxes.FailureCaptions(), std::vector<std::string>{"Application Error"});
  }
  {
    CBoxRecorder boxes;
    ProbeDialog dlg(IDD_FW_LACKING);
    EXPECT_FALSE(dlg.Create() && IsWindow(dlg.GetSafeHwnd()));
    EXPECT_EQ(boxes.Failures(), std::vector<std::string>{expected});
  }
  CBoxRecorder boxes;
  ProbeDialog whole;
  ASSERT_TRUE(whole.Create());
  EXPECT_TRUE(boxes.Failures().empty()) << "a whole template reported a missing control";
}

}  // namespace
