// The program's texts under the operator's system language. This executable runs once per
// language (one CTest test per row, tests/win/locale/CMakeLists.txt): the row's Linux locale
// gives Windows its ANSI code page, which each test checks first, so that a row whose locale
// silently fell back runs no further. Everything the operator reads is read back the way
// Windows shows it, in wide characters, and compared with the texts as written (wide literals
// here, not the program's own narrow texts): the window texts (GetWindowTextW), the status bar's
// panes (SB_GETTEXTW), the message and failure boxes (this executable's calls of MessageBoxA
// and MessageBoxW, a narrow text read as Windows reads it, in the system's code page) and the
// panel's drawn pixels, compared with those the row of code page 936 drew.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Canvas.h"
#include "DialogTest.h"
#include "ImportPatch.h"
#include "ModuleSim.h"
#include "PortFaults.h"
#include "WinSupport.h"
#include "app/QuorvelDlg.h"
#include "display/BPScreenWnd.h"
#include "framework/Text.h"
#include "res/resource.h"

namespace {

using quorvel::winsupport::CFaultInjector;
using quorvel::winsupport::CImportPatch;
using quorvel::winsupport::CModuleSim;
using quorvel::winsupport::EnvVar;
using quorvel::winsupport::PumpUntil;

constexpr unsigned kCom = 5;
constexpr DWORD kMeasurementMs = 20000;
constexpr DWORD kReportMs = 5000;

// The code page the row's locale must give (QUORVEL_EXPECTED_CODE_PAGE); 0 when none is set.
UINT ExpectedCodePage() { return static_cast<UINT>(std::strtoul(EnvVar("QUORVEL_EXPECTED_CODE_PAGE").c_str(), nullptr, 10)); }

// A narrow text as Windows reads it: in the system's code page.
std::wstring AsSystemReadsIt(const char* text) {
  if (text == nullptr) return L"";
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 1) return L"";
  std::wstring wide(static_cast<size_t>(n - 1), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  return wide;
}

std::wstring WindowText(HWND wnd) {
  wchar_t text[256] = {};
  GetWindowTextW(wnd, text, static_cast<int>(std::size(text)));
  return text;
}

std::wstring PaneText(HWND statusBar, int pane) {
  wchar_t text[256] = {};
  const LRESULT length = SendMessageW(statusBar, SB_GETTEXTLENGTHW, static_cast<WPARAM>(pane), 0);
  if (LOWORD(length) >= std::size(text)) return L"(longer than any text of ours)";
  SendMessageW(statusBar, SB_GETTEXTW, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(text));
  return text;
}

std::wstring SystemMessage(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = text ? text : L"";
  if (text) LocalFree(text);
  return message;
}

// Every box this executable would show, as the operator would read it, recorded instead of
// shown (a box may come from the port's listener thread).
struct Box {
  std::wstring text;
  std::wstring caption;
};
std::mutex g_boxLock;
std::vector<Box> g_boxes;

void RecordBox(std::wstring text, std::wstring caption) {
  std::lock_guard<std::mutex> hold(g_boxLock);
  g_boxes.push_back({std::move(text), std::move(caption)});
}
int WINAPI RecordBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) {
  RecordBox(AsSystemReadsIt(text), AsSystemReadsIt(caption));
  return IDOK;
}
int WINAPI RecordBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
  RecordBox(text ? text : L"", caption ? caption : L"");
  return IDOK;
}

class CSystemBoxes {
 public:
  CSystemBoxes() {
    std::lock_guard<std::mutex> hold(g_boxLock);
    g_boxes.clear();
  }
  // The executable calls at least one of the two.
  bool Patched() const { return m_narrow.Patched() || m_wide.Patched(); }
  std::vector<Box> Shown() const {
    std::lock_guard<std::mutex> hold(g_boxLock);
    return g_boxes;
  }
  std::vector<std::wstring> Texts() const {
    std::vector<std::wstring> texts;
    for (const Box& box : Shown()) texts.push_back(box.text);
    return texts;
  }

 private:
  CImportPatch m_narrow{"user32.dll", "MessageBoxA", reinterpret_cast<void*>(&RecordBoxA)};
  CImportPatch m_wide{"user32.dll", "MessageBoxW", reinterpret_cast<void*>(&RecordBoxW)};
};

class LocaleTest : public quorvel::winsupport::CDialogFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(ExpectedCodePage(), 0u) << "QUORVEL_EXPECTED_CODE_PAGE names the row's code page";
    ASSERT_EQ(GetACP(), ExpectedCodePage()) << "the row's locale did not give its code page";
    ASSERT_TRUE(m_boxes.Patched());
  }
  void TearDown() override {
    m_dlg.reset();
    m_sim.Stop();
  }

  void StartConnected(const std::string& args) {
    ASSERT_TRUE(m_sim.Start(kCom, args)) << m_sim.Failure();
    OpenDialog();
    Click(IDC_CONNECT);
    ASSERT_TRUE(m_dlg->IsPortOpen());
  }
  // Read wide, as Windows shows them (the driver's narrow readings are hidden here).
  std::wstring Text(int id) const { return WindowText(Item(id)); }
  std::wstring Pane(int pane) const { return PaneText(Item(IDC_STATUS_BAR), pane); }
  std::wstring Report() const { return Pane(STATUS_PANE_REPORT); }
  bool WaitForReport(const std::wstring& text, DWORD ms) const {
    return PumpUntil([&] { return Report() == text; }, ms);
  }

  CSystemBoxes m_boxes;
  CModuleSim m_sim;
};

TEST_F(LocaleTest, CaptionTemplateTextsAndPanesAtStart) {
  ASSERT_TRUE(m_sim.Start(kCom, "")) << m_sim.Failure();
  OpenDialog();
  EXPECT_EQ(WindowText(m_dlg->GetSafeHwnd()), L"血壓計 V1.0");
  EXPECT_EQ(Text(IDC_CONNECT), L"打開串口");
  EXPECT_EQ(Text(IDC_START), L"啓動測量");
  EXPECT_EQ(Pane(STATUS_PANE_READY), L"就緒");
  EXPECT_EQ(Report(), L"等待設備連接!");
  EXPECT_TRUE(m_boxes.Shown().empty());
}

// Connect, each command, a whole measurement, disconnect: the connect button and both panes
// at every step.
TEST_F(LocaleTest, ConnectCommandsMeasurementAndDisconnect) {
  StartConnected("--rate 20 --duration 2 --result 150/95/88/1");
  EXPECT_EQ(Text(IDC_CONNECT), L"斷開設備");
  EXPECT_EQ(Report(), L"設備已經連接!");
  EXPECT_EQ(Pane(STATUS_PANE_READY), L"就緒");

  const struct {
    int button;
    const wchar_t* report;
  } commands[] = {{IDC_SLEEP, L"報告：設備已經休眠!"}, {IDC_WAKE, L"報告：設備已經喚醒!"},
                  {IDC_STOP, L"報告：已經停止測量!"}};
  for (const auto& command : commands) {
    Click(command.button);
    EXPECT_TRUE(WaitForReport(command.report, kReportMs)) << command.button;
  }

  Click(IDC_START);
  EXPECT_EQ(m_dlg->Screen().View(), VIEW_MEASURING);
  EXPECT_TRUE(WaitForReport(L"報告： 高血壓，心率不齊!", kMeasurementMs)) << Report().size();
  EXPECT_EQ(m_dlg->Screen().View(), VIEW_RESULT);
  EXPECT_EQ(Pane(STATUS_PANE_READY), L"就緒");

  Click(IDC_CONNECT);
  EXPECT_EQ(Text(IDC_CONNECT), L"連接設備");
  EXPECT_EQ(Report(), L"等待設備連接!");
  EXPECT_TRUE(m_boxes.Shown().empty());
}

TEST_F(LocaleTest, ErrorReport) {
  StartConnected("--rate 20 --duration 1 --error 1");
  Click(IDC_START);
  EXPECT_TRUE(WaitForReport(L"報告: 氣袋沒有綁好!", kMeasurementMs));
}

TEST_F(LocaleTest, StartWhileDisconnectedAndNoPortBoxes) {
  ASSERT_TRUE(m_sim.Start(kCom, "")) << m_sim.Failure();
  OpenDialog();
  Click(IDC_START);
  ASSERT_TRUE(m_sim.Stop());
  Click(IDC_CONNECT);  // the port listed has gone
  EXPECT_EQ(Report(), L"打開設備失敗!");
  const std::vector<Box> boxes = m_boxes.Shown();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, L"請連接上設備!");
  EXPECT_EQ(boxes[1].text, L"沒有發現串口或被占用!");
  // The application's title: this executable's name.
  EXPECT_EQ(boxes[0].caption, QUORVEL_LOCALE_TEST_NAME);
}

// A failure of the line: the box carries the system's own message, as the system gives it in
// wide characters in its language.
TEST_F(LocaleTest, FailureBoxWithTheSystemsMessage) {
  StartConnected("--silent");
  CFaultInjector faults;
  faults.Fail(PortOp::Write, ERROR_DEVICE_REMOVED);
  faults.Fail(PortOp::ProbeStatus, ERROR_DEVICE_REMOVED, CFaultInjector::ALWAYS);
  Click(IDC_START);
  ASSERT_TRUE(PumpUntil([&] { return !m_boxes.Shown().empty(); }, kReportMs));
  const Box failure = m_boxes.Shown().front();
  const std::wstring system = SystemMessage(ERROR_DEVICE_REMOVED);
  ASSERT_FALSE(system.empty());
  EXPECT_EQ(failure.caption, L"Application Error");
  EXPECT_EQ(failure.text.rfind(L"WARNING:  ", 0), 0u);
  EXPECT_NE(failure.text.find(L" Failed with the following error: \n" + system + L"\nPort: 5\n"), std::wstring::npos);
  EXPECT_EQ(Text(IDC_CONNECT), L"連接設備");
  // The start's wait ends unanswered.
  EXPECT_EQ(Report(), L"報告：設備無響應!");
  EXPECT_TRUE(PumpUntil([&] { return !m_dlg->IsListening(); }, kReportMs));
}

// The one conversion every text goes through reads code page 936 whatever the system's.
TEST_F(LocaleTest, TextsWidenFromCodePage936) {
  const struct {
    const char* narrow;
    const wchar_t* wide;
  } cases[] = {{"", L""},
               {"COM3", L"COM3"},
               {"血壓計 V1.0", L"血壓計 V1.0"},
               {"報告： 臨界高血壓，心率不齊!", L"報告： 臨界高血壓，心率不齊!"},
               {"应用程序向导生成的本地应用程序", L"应用程序向导生成的本地应用程序"}};
  for (const auto& c : cases) {
    EXPECT_EQ(framework::WideText(c.narrow), c.wide);
    EXPECT_EQ(framework::NarrowText(c.wide), c.narrow);
  }
  EXPECT_EQ(framework::WideText(static_cast<const char*>(nullptr)), L"");
}

using Picture = quorvel::winsupport::CCanvas;

std::string PicturePath(const char* view) {
  return EnvVar("QUORVEL_LOCALE_PICTURES") + "/panel-" + view + ".bgra";
}

size_t DifferingPixels(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() / 4;
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); i += 4) differing += a.compare(i, 4, b, i, 4) != 0;
  return differing;
}

TEST_F(LocaleTest, PanelDrawsEachViewAsUnderCodePage936) {
  ASSERT_FALSE(EnvVar("QUORVEL_LOCALE_PICTURES").empty()) << "QUORVEL_LOCALE_PICTURES names the pictures' folder";
  constexpr int kWidth = 220, kHeight = 206;
  CBPScreenWnd screen;
  ASSERT_TRUE(screen.Create(nullptr, WS_POPUP, RECT{0, 0, kWidth, kHeight}, nullptr, 0));
  screen.SetResult(150, 95, 1, 88);
  screen.SetPressure(123);
  const struct {
    const char* name;
    int view;
  } views[] = {{"measuring", VIEW_MEASURING}, {"result", VIEW_RESULT}};
  const bool reference = GetACP() == 936;
  for (const auto& v : views) {
    screen.SetView(v.view);
    Picture picture(kWidth, kHeight);
    screen.Draw(picture.Dc(), RECT{0, 0, kWidth, kHeight});
    const std::string drawn = picture.Bytes();
    const std::string windowsPath = quorvel::winsupport::ToWindowsPath(PicturePath(v.name));
    if (reference) {
      std::ofstream out(windowsPath, std::ios::binary | std::ios::trunc);
      out.write(drawn.data(), static_cast<std::streamsize>(drawn.size()));
      EXPECT_TRUE(out.good()) << windowsPath;
      continue;
    }
    std::ifstream in(windowsPath, std::ios::binary);
    ASSERT_TRUE(in.good()) << windowsPath << ": the row of code page 936 draws it first";
    const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t differing = DifferingPixels(drawn, expected);
    EXPECT_EQ(differing, 0u) << v.name << " view";
    if (differing != 0) {
      // Kept beside the reference, for a look at what was drawn instead.
      const std::string kept = windowsPath + "." + std::to_string(GetACP());
      std::ofstream(kept, std::ios::binary | std::ios::trunc).write(drawn.data(), static_cast<std::streamsize>(drawn.size()));
    }
  }
}

}  // namespace
