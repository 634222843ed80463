// What a screen reader gets from the pressure screen: its name, asked for as a reader asks
// (oleacc: AccessibleObjectFromWindow for the window's client object, then get_accName), in
// each view; and the name-change events the program raises, counted with SetWinEventHook as a
// reader receives them, during a whole live measurement against the simulated module.
#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "AccessibleName.h"
#include "BoxRecorder.h"
#include "DialogTest.h"
#include "ModuleSim.h"
#include "WinSupport.h"
#include "app/QuorvelDlg.h"
#include "display/BPScreenWnd.h"
#include "framework/Text.h"
#include "protocol/Frame.h"
#include "res/ReportTexts.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/PortMessages.h"

namespace texts = quorvel::texts;

namespace {

using quorvel::winsupport::CModuleSim;
using quorvel::winsupport::PumpUntil;

constexpr unsigned kCom = 4;

using quorvel::drive::AccessibleName;

std::wstring Wide(const std::string& text) { return framework::WideText(text); }

std::wstring MeasuringName(int pressure) {
  char text[64];
  std::snprintf(text, sizeof text, texts::SCREEN_NAME_MEASURING_FORMAT, pressure);
  return Wide(text);
}

std::wstring ResultName(int systolic, int diastolic, int pulse) {
  char text[128];
  std::snprintf(text, sizeof text, texts::SCREEN_NAME_RESULT_FORMAT, systolic, diastolic, pulse);
  return Wide(text);
}

// The name-change events of one window, as a screen reader's hook receives them (out of
// context: delivered while this thread dispatches messages), each with the window's text then.
struct NameEvent {
  LONG object;
  std::wstring text;
  DWORD tick;
};
HWND g_watched = nullptr;
std::vector<NameEvent>* g_events = nullptr;

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
  if (event != EVENT_OBJECT_NAMECHANGE || hwnd != g_watched || child != CHILDID_SELF || g_events == nullptr) return;
  wchar_t text[256] = L"";
  GetWindowTextW(hwnd, text, 256);
  g_events->push_back(NameEvent{object, text, GetTickCount()});
}

class CNameEventHook {
 public:
  CNameEventHook(HWND hwnd, std::vector<NameEvent>* events) {
    g_watched = hwnd;
    g_events = events;
    m_hHook = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr, &OnWinEvent,
                              GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  }
  ~CNameEventHook() {
    if (m_hHook) UnhookWinEvent(m_hHook);
    g_watched = nullptr;
    g_events = nullptr;
  }
  CNameEventHook(const CNameEventHook&) = delete;
  CNameEventHook& operator=(const CNameEventHook&) = delete;
  bool Installed() const { return m_hHook != nullptr; }

 private:
  HWINEVENTHOOK m_hHook = nullptr;
};

class ScreenReaderTest : public quorvel::winsupport::CRecordedDialogFixture {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override {
    m_dlg.reset();
    ExpectNoFailureBox();
    m_sim.Stop();
    CoUninitialize();
  }
  void OpenDialog() {
    ASSERT_NO_FATAL_FAILURE(CRecordedDialogFixture::OpenDialog());
    m_panel = m_dlg->GetDlgItem(IDC_SCREEN);
    m_screen = static_cast<CBPScreenWnd*>(framework::CWnd::FromHandlePermanent(m_panel));
    ASSERT_NE(m_screen, nullptr);
  }
  // The panel's name once the program has caught up with what it was told (bounded).
  std::optional<std::wstring> NameWhen(const std::wstring& expected) {
    PumpUntil([&] { return AccessibleName(m_panel) == expected; }, 2000);
    return AccessibleName(m_panel);
  }

  CModuleSim m_sim;
  HWND m_panel = nullptr;
  CBPScreenWnd* m_screen = nullptr;
};

// Each view read by its name: what the panel shows, in words; nothing while idle.
TEST_F(ScreenReaderTest, NameSaysWhatEachViewShows) {
  OpenDialog();
  struct Case {
    const char* name;
    int view;
    int pressure;
    std::wstring expected;
  };
  const Case cases[] = {
      {"idle at start", -1, 0, L""},
      {"measuring", VIEW_MEASURING, 101, MeasuringName(101)},
      {"result", VIEW_RESULT, 101, ResultName(120, 80, 72)},
      {"back to measuring", VIEW_MEASURING, 5, MeasuringName(5)},
      {"idle again", VIEW_IDLE, 5, L""},
  };
  m_screen->SetResult(120, 80, 0, 72);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.view >= 0) m_screen->SetView(c.view);
    m_screen->SetPressure(static_cast<uint16_t>(c.pressure));
    if (c.view >= 0) m_screen->SetView(c.view);  // a change of view brings the text up to date
    const std::optional<std::wstring> name = NameWhen(c.expected);
    ASSERT_TRUE(name.has_value()) << "no accessible object for the panel";
    EXPECT_EQ(*name, c.expected);
    EXPECT_EQ(framework::NarrowText(*name), m_screen->SpokenText());
  }
}

// A double-click between the measuring and result views changes the name with the view.
TEST_F(ScreenReaderTest, DoubleClickChangesTheName) {
  OpenDialog();
  m_screen->SetResult(131, 87, 0, 64);
  m_screen->SetPressure(150);
  m_screen->SetView(VIEW_MEASURING);
  ASSERT_EQ(NameWhen(MeasuringName(150)), MeasuringName(150));
  SendMessageW(m_panel, WM_LBUTTONDBLCLK, MK_LBUTTON, 0);
  EXPECT_EQ(NameWhen(ResultName(131, 87, 64)), ResultName(131, 87, 64));
}

// A whole measurement, 10 s of live pressure at 20 frames a second: the reader is told of the
// new view, of the live value about once a second (not 200 times), and once of the result, whose
// words are then the panel's name.
TEST_F(ScreenReaderTest, LiveMeasurementIsAnnouncedAboutOnceASecondAndTheResultOnce) {
  ASSERT_TRUE(m_sim.Start(kCom, "--rate 20 --duration 10 --result 131/87/64")) << m_sim.Failure();
  OpenDialog();
  std::vector<NameEvent> events;
  const CNameEventHook hook(m_panel, &events);
  ASSERT_TRUE(hook.Installed());
  Click(IDC_CONNECT);
  ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
  quorvel::winsupport::PumpFor(200);
  events.clear();  // from the start of the measurement on
  const DWORD start = GetTickCount();
  Click(IDC_START);
  const std::string verdict = quorvel::VerdictText(131, 87, 0);
  ASSERT_TRUE(PumpUntil([&] { return Report() == verdict; }, 30000)) << Report();
  quorvel::winsupport::PumpFor(500);  // what the result still raises
  const DWORD seconds = (GetTickCount() - start + 999) / 1000;

  std::vector<NameEvent> client;
  for (const NameEvent& e : events) {
    if (e.object == OBJID_CLIENT) client.push_back(e);
  }
  std::printf("screen reader: %zu name-change events for the panel's client object (%zu in all) in %lu s\n",
              client.size(), events.size(), static_cast<unsigned long>(seconds));
  ASSERT_FALSE(client.empty());
  // Bound by the time the measurement took, not by its nominal 10 s: on a loaded machine the
  // module's stream and the dialog's timers stretch, and a second more earns one more event.
  EXPECT_LE(client.size(), std::max<size_t>(12u, seconds + 2u))
      << "more than the view, about one a second and the result";
  EXPECT_GE(client.size(), 8u) << "the live value is not announced about once a second";
  // Events of the window object (the system's own, for its text) are no more than those.
  EXPECT_LE(events.size() - client.size(), client.size());
  const std::wstring result = ResultName(131, 87, 64);
  int atResult = 0;
  for (const NameEvent& e : client) atResult += e.text == result ? 1 : 0;
  EXPECT_EQ(atResult, 1);
  EXPECT_EQ(client.back().text, result);
  EXPECT_EQ(AccessibleName(m_panel), result);
  // Never two live announcements within the second.
  for (size_t i = 2; i + 1 < client.size(); ++i) {
    EXPECT_GE(client[i].tick - client[i - 1].tick, 900u) << "events " << i - 1 << " and " << i;
  }
}

// An error report leaves the view as it is, and the reader is told to read the panel again.
// The live pressure lasts 0.3 s here, too short for a live announcement: the events are the
// measuring view's and the error's.
TEST_F(ScreenReaderTest, ErrorIsAnnounced) {
  ASSERT_TRUE(m_sim.Start(kCom, "--rate 20 --duration 0.3 --error 1")) << m_sim.Failure();
  OpenDialog();
  std::vector<NameEvent> events;
  const CNameEventHook hook(m_panel, &events);
  Click(IDC_CONNECT);
  ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
  quorvel::winsupport::PumpFor(200);
  events.clear();
  Click(IDC_START);
  const std::string error = quorvel::ErrorText(1);
  ASSERT_TRUE(PumpUntil([&] { return Report() == error; }, 20000)) << Report();
  quorvel::winsupport::PumpFor(500);
  std::vector<NameEvent> client;
  for (const NameEvent& e : events) {
    if (e.object == OBJID_CLIENT) client.push_back(e);
  }
  ASSERT_EQ(client.size(), 2u) << "the measuring view's event and the error's";
  EXPECT_EQ(m_screen->View(), VIEW_MEASURING);
  EXPECT_EQ(client.back().text, MeasuringName(m_screen->Pressure()));
}

// What a report tells the reader, each against the words the panel shows before it: an error
// whose words are the panel's name already is still told, once; a result is told once; a live
// pressure that has not changed is not told, even when the live value's second has passed (one
// that has changed is).
// The reports arrive as the listener hands them over, byte by byte; the panel's clock is the
// test's, one live second further before each report.
std::atomic<DWORD> g_panelNow{100000};

std::vector<uint8_t> ReportFrame(uint8_t kind, std::vector<uint8_t> data) {
  std::vector<uint8_t> frame(quorvel::FRAME_MAX_SIZE);
  frame.resize(quorvel::BuildFrame(kind, data.data(), data.size(), frame.data()));
  return frame;
}

TEST_F(ScreenReaderTest, ReportIsToldOnceEvenInTheSameWordsAndAnUnchangedPressureNever) {
  OpenDialog();
  m_screen->SetTickSource([] { return g_panelNow.load(); });
  const auto hand = [&](const std::vector<uint8_t>& frame) {
    ASSERT_FALSE(frame.empty());
    for (uint8_t byte : frame) m_dlg->SendMessageA(WM_PORT_RXBYTE, byte, kCom);
  };
  m_screen->SetView(VIEW_MEASURING);
  hand(ReportFrame(quorvel::RPT_PRESSURE, {0, 120}));
  ASSERT_EQ(NameWhen(MeasuringName(120)), MeasuringName(120));
  std::vector<NameEvent> events;
  const CNameEventHook hook(m_panel, &events);
  ASSERT_TRUE(hook.Installed());

  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    size_t told;
    std::wstring nameAfter;
  };
  const Case cases[] = {
      {"the same live pressure", ReportFrame(quorvel::RPT_PRESSURE, {0, 120}), 0, MeasuringName(120)},
      {"a changed live pressure", ReportFrame(quorvel::RPT_PRESSURE, {0, 121}), 1, MeasuringName(121)},
      {"an error in the words shown", ReportFrame(quorvel::RPT_ERROR, {1}), 1, MeasuringName(121)},
      {"a result", ReportFrame(quorvel::RPT_RESULT, {0, 131, 0, 87, 64}), 1, ResultName(131, 87, 64)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_panelNow += CBPScreenWnd::NAME_SPACING_MS;
    quorvel::winsupport::PumpFor(100);
    events.clear();
    hand(c.frame);
    quorvel::winsupport::PumpFor(300);  // the name's update and the reader's events
    size_t told = 0;
    for (const NameEvent& e : events) told += e.object == OBJID_CLIENT ? 1 : 0;
    EXPECT_EQ(told, c.told);
    EXPECT_EQ(AccessibleName(m_panel), c.nameAfter);
  }
  EXPECT_EQ(Report(), quorvel::VerdictText(131, 87, 0));
}

}  // namespace
