// The port list end to end: the real dialog in-process, simulated modules on ports above COM9
// (mapped in the prefix before the test starts, see HIGH_PORTS in CMakeLists.txt) and on the
// usual ones, the list opened as the operator opens it. Checked is what the operator sees (the
// entries, the selection, the report pane) and that a listed port connects and measures.
// Every wait is bounded.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BoxRecorder.h"
#include "DialogTest.h"
#include "MessageRecorder.h"
#include "ModuleSim.h"
#include "WinSupport.h"
#include "app/QuorvelDlg.h"
#include "res/ReportTexts.h"
#include "res/resource.h"
#include "res/texts.h"
#include "serial/PortProbe.h"
#include "serial/SerialPort.h"

namespace {

using quorvel::winsupport::ComboEntries;
using quorvel::winsupport::CModuleSim;
using quorvel::winsupport::CPortHolder;
using quorvel::winsupport::PumpFor;
using quorvel::winsupport::PumpUntil;
using Entries = std::vector<std::string>;

constexpr unsigned kHighPorts[] = QUORVEL_HIGH_PORTS;
constexpr unsigned kHigh = kHighPorts[0];  // 12: a usual number of a USB adapter
constexpr unsigned kLate = kHighPorts[1];  // 17: plugged in while the program runs
constexpr DWORD kMeasurementMs = 20000;
constexpr char kShortMeasurement[] = "--rate 20 --duration 1 --result 121/79/64";

std::string Name(unsigned com) { return "COM" + std::to_string(com); }

class PortListTest : public quorvel::winsupport::CRecordedDialogFixture {
 protected:
  void TearDown() override {
    m_dlg.reset();
    ExpectNoFailureBox();
    for (auto& sim : m_sims) sim.second->Stop();
  }

  void StartSim(unsigned com, const std::string& args = "") {
    auto sim = std::make_unique<CModuleSim>();
    ASSERT_TRUE(sim->Start(com, args)) << Name(com) << ": " << sim->Failure();
    m_sims.emplace_back(com, std::move(sim));
  }
  void StopSim(unsigned com) {
    for (auto& sim : m_sims) {
      if (sim.first == com) {
        ASSERT_TRUE(sim.second->Stop()) << Name(com);
      }
    }
  }
  HWND Combo() const { return m_dlg->GetDlgItem(IDC_PORTS); }
  // The operator opens the drop-down list (and closes it again).
  void OpenList() {
    SendMessageA(Combo(), CB_SHOWDROPDOWN, TRUE, 0);
    SendMessageA(Combo(), CB_SHOWDROPDOWN, FALSE, 0);
  }
  Entries List() const { return ComboEntries(Combo()); }
  std::string Selected() const {
    const auto index = static_cast<int>(SendMessageA(Combo(), CB_GETCURSEL, 0, 0));
    if (index == CB_ERR) return "(none)";
    char text[32] = {};
    SendMessageA(Combo(), CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    return text;
  }
  void Select(unsigned com) {
    const auto index = SendMessageA(Combo(), CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(Name(com).c_str()));
    ASSERT_NE(index, CB_ERR) << Name(com) << " is not listed";
    SendMessageA(Combo(), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  // The drop-down notice as the combo box sends it, but posted: a loop that serves the window
  // (a connect's retries) takes it.
  void PostDropDown() {
    PostMessageA(m_dlg->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(IDC_PORTS, CBN_DROPDOWN), reinterpret_cast<LPARAM>(Combo()));
  }

  // Connects to the selected port and measures once, as the operator does.
  void ConnectAndMeasure() {
    Click(IDC_CONNECT);
    ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
    Click(IDC_START);
    EXPECT_TRUE(PumpUntil([&] { return Report() == quorvel::VerdictText(121, 79, 0); }, kMeasurementMs))
        << Report();
  }

  std::vector<std::pair<unsigned, std::unique_ptr<CModuleSim>>> m_sims;
};

TEST_F(PortListTest, PortAboveNineIsOfferedConnectsAndMeasures) {
  StartSim(kHigh, kShortMeasurement);
  OpenDialog();
  EXPECT_EQ(List(), Entries{Name(kHigh)});
  EXPECT_EQ(Selected(), Name(kHigh));
  ConnectAndMeasure();
  EXPECT_EQ(m_boxes.Boxes(), Entries{});
}

// The module's line appears while the program runs (its link is made then): it is offered
// once the operator opens the list, and it connects and measures.
TEST_F(PortListTest, PortAppearingAfterStartIsOfferedWhenTheListIsOpened) {
  OpenDialog();
  EXPECT_EQ(List(), Entries{});
  StartSim(kLate, kShortMeasurement);
  EXPECT_EQ(List(), Entries{}) << "the list is made when it is opened, not before";
  OpenList();
  EXPECT_EQ(List(), Entries{Name(kLate)});
  EXPECT_EQ(Selected(), Name(kLate));
  ConnectAndMeasure();
}

// Ports come and go between openings of the list: it follows them in number order, and the
// selection stays on its port while that is there (then the highest, as at start).
TEST_F(PortListTest, ListFollowsPortsThatComeAndGoAndKeepsTheSelection) {
  StartSim(3);
  StartSim(kHigh);
  StartSim(kLate);
  OpenDialog();
  EXPECT_EQ(List(), (Entries{"COM3", Name(kHigh), Name(kLate)}));
  Select(kHigh);
  struct Step {
    const char* what;
    unsigned com;
    bool start;
    Entries listed;
    std::string selected;
  };
  const Step steps[] = {
      {"highest gone", kLate, false, {"COM3", Name(kHigh)}, Name(kHigh)},
      {"lower one added", 5, true, {"COM3", "COM5", Name(kHigh)}, Name(kHigh)},
      {"selected gone", kHigh, false, {"COM3", "COM5"}, "COM5"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.start) {
      StartSim(step.com);
    } else {
      StopSim(step.com);
    }
    OpenList();
    EXPECT_EQ(List(), step.listed);
    EXPECT_EQ(Selected(), step.selected);
  }
}

TEST_F(PortListTest, PortHeldByAnotherProgramIsLeftOutUntilItIsFree) {
  StartSim(kHigh);
  StartSim(kLate);
  OpenDialog();
  ASSERT_EQ(List(), (Entries{Name(kHigh), Name(kLate)}));
  {
    CPortHolder other;
    ASSERT_TRUE(other.Open(kHigh)) << other.OpenError();
    OpenList();
    EXPECT_EQ(List(), Entries{Name(kLate)});
  }
  OpenList();
  EXPECT_EQ(List(), (Entries{Name(kHigh), Name(kLate)}));
}

// While connected the list is disabled; a drop-down notice then changes nothing.
TEST_F(PortListTest, ListIsNotMadeAgainWhileConnected) {
  StartSim(kHigh);
  OpenDialog();
  Click(IDC_CONNECT);
  ASSERT_TRUE(m_dlg->IsPortOpen()) << Report();
  StartSim(kLate);
  m_dlg->SendMessageA(WM_COMMAND, MAKEWPARAM(IDC_PORTS, CBN_DROPDOWN), reinterpret_cast<LPARAM>(Combo()));
  EXPECT_EQ(List(), Entries{Name(kHigh)});
  EXPECT_EQ(Selected(), Name(kHigh));
  EXPECT_TRUE(m_dlg->IsPortOpen());
}

// The operator's way back after a disconnect ("disconnect, open the list, pick the port,
// connect"): the disconnect keeps the device open, so the port cannot be probed; it is
// offered all the same, the selection stays on it although another port is listed, and it
// connects and measures again.
TEST_F(PortListTest, DisconnectedPortStaysListedAndSelectedAndMeasuresAgain) {
  StartSim(3, kShortMeasurement);
  StartSim(kHigh);
  OpenDialog();
  ASSERT_EQ(List(), (Entries{"COM3", Name(kHigh)}));
  Select(3);
  ConnectAndMeasure();
  Click(IDC_CONNECT);
  ASSERT_FALSE(m_dlg->IsPortOpen());
  for (int opening = 1; opening <= 2; ++opening) {
    SCOPED_TRACE(opening);
    OpenList();
    EXPECT_EQ(List(), (Entries{"COM3", Name(kHigh)}));
    EXPECT_EQ(Selected(), "COM3");
  }
  ConnectAndMeasure();
  EXPECT_EQ(m_boxes.Boxes(), Entries{});
}

// The list stays as it is while a connect is under way: its retries for a refused port serve
// the window, and a list made then would drop that port and move the selection to another.
TEST_F(PortListTest, ListOpenedDuringAConnectsRetriesKeepsEntriesAndSelection) {
  StartSim(3);
  StartSim(kHigh);
  OpenDialog();
  Select(3);
  CPortHolder other;  // refuses the connect for its whole patience
  ASSERT_TRUE(other.Open(3)) << other.OpenError();
  PostDropDown();
  Click(IDC_CONNECT);
  EXPECT_FALSE(m_dlg->IsPortOpen());
  EXPECT_EQ(m_boxes.Boxes(), Entries{quorvel::texts::BOX_NO_PORT});
  EXPECT_EQ(List(), (Entries{"COM3", Name(kHigh)}));
  EXPECT_EQ(Selected(), "COM3");
}

// Opens that take long, as a Bluetooth serial port's do while it reaches for its device.
class CSlowOpens {
 public:
  static constexpr DWORD kOpenMs = 2000;

  explicit CSlowOpens(unsigned com, DWORD openMs = kOpenMs) {
    s_com = com;
    s_openMs = openMs;
    m_previous = SetProbeOpenHook(&Open);
  }
  ~CSlowOpens() {
    SetProbeOpenHook(m_previous);
    // Every slow open has returned before the port is used again.
    EXPECT_TRUE(PumpUntil([] { return CPortProber::LiveProbeThreads() == 0; }, 3 * kOpenMs));
  }
  CSlowOpens(const CSlowOpens&) = delete;
  CSlowOpens& operator=(const CSlowOpens&) = delete;

 private:
  static framework::CHandle Open(UINT port) {
    if (port == s_com.load()) Sleep(s_openMs.load());
    return CSerialPort::OpenDevice(port);
  }

  static std::atomic<unsigned> s_com;
  static std::atomic<DWORD> s_openMs;
  ProbeOpenFn m_previous;
};
std::atomic<unsigned> CSlowOpens::s_com{0};
std::atomic<DWORD> CSlowOpens::s_openMs{CSlowOpens::kOpenMs};

// A port whose open takes 2 s: the first list waits for it, a later one keeps it while its
// probe runs, and a slow port that appears later is shown once its probe has answered.
TEST_F(PortListTest, SlowPortIsOfferedAndKeepsItsPlace) {
  StartSim(kHigh);
  CSlowOpens slowHigh(kHigh);
  OpenDialog();
  EXPECT_EQ(List(), Entries{Name(kHigh)});
  EXPECT_EQ(Selected(), Name(kHigh));
  OpenList();
  EXPECT_EQ(List(), Entries{Name(kHigh)}) << "a port whose probe is still running keeps its place";
  EXPECT_EQ(Selected(), Name(kHigh));
  EXPECT_TRUE(PumpUntil([] { return CPortProber::LiveProbeThreads() == 0; }, 3 * CSlowOpens::kOpenMs));
  PumpFor(500);
  EXPECT_EQ(List(), Entries{Name(kHigh)});
}

TEST_F(PortListTest, SlowPortAppearingLaterIsShownOnceItsProbeAnswers) {
  StartSim(kHigh);
  OpenDialog();
  ASSERT_EQ(List(), Entries{Name(kHigh)});
  StartSim(kLate);
  CSlowOpens slowLate(kLate);
  OpenList();
  EXPECT_EQ(List(), Entries{Name(kHigh)}) << "not yet answered, never listed before";
  EXPECT_TRUE(PumpUntil([&] { return List() == Entries{Name(kHigh), Name(kLate)}; }, 3 * CSlowOpens::kOpenMs))
      << List().size();
  EXPECT_EQ(Selected(), Name(kHigh));
}

// A late probe answers while the operator has the list dropped down: its entries and the
// selection stay as they are under the pointer (a list remade there shifts the entries, and the
// wrong port can be picked); once the list closes, it is brought up to date.
TEST_F(PortListTest, LateAnswerWaitsUntilTheDroppedListCloses) {
  StartSim(kHigh);
  OpenDialog();
  ASSERT_EQ(List(), Entries{Name(kHigh)});
  StartSim(kLate);
  CSlowOpens slowLate(kLate);
  SendMessageA(Combo(), CB_SHOWDROPDOWN, TRUE, 0);  // made again as it drops; kLate's probe is late
  ASSERT_NE(SendMessageA(Combo(), CB_GETDROPPEDSTATE, 0, 0), 0) << "the list did not drop down";
  ASSERT_EQ(List(), Entries{Name(kHigh)});
  ASSERT_TRUE(PumpUntil([] { return CPortProber::LiveProbeThreads() == 0; }, 3 * CSlowOpens::kOpenMs))
      << "the late probe never answered";
  PumpFor(3 * CQuorvelDlg::LATE_PROBES_CHECK_MS);  // the list's timer has looked meanwhile
  ASSERT_NE(SendMessageA(Combo(), CB_GETDROPPEDSTATE, 0, 0), 0) << "the list closed by itself";
  EXPECT_EQ(List(), Entries{Name(kHigh)}) << "the list was remade while dropped down";
  EXPECT_EQ(Selected(), Name(kHigh));

  SendMessageA(Combo(), CB_SHOWDROPDOWN, FALSE, 0);
  EXPECT_TRUE(PumpUntil([&] { return List() == Entries{Name(kHigh), Name(kLate)}; }, 2000)) << List().size();
  EXPECT_EQ(Selected(), Name(kHigh));
}

// A slow port's probe, late for the list the operator opened, answers while a connect retries a
// refused port (its retries serve the window, the list's timer included): the entries and the
// selection stay as they are until the connect has ended, as for a list opened then.
TEST_F(PortListTest, LateAnswerDuringAConnectsRetriesKeepsEntriesAndSelection) {
  StartSim(3);
  StartSim(kHigh);
  OpenDialog();
  const Entries before{"COM3", Name(kHigh)};
  ASSERT_EQ(List(), before);
  StartSim(kLate);
  // Answers about half a second after the list has stopped waiting for it: well inside the
  // connect's patience (2 s).
  CSlowOpens slowLate(kLate, CPortProber::PROBE_TIMEOUT_MS + 500);
  OpenList();
  ASSERT_EQ(List(), before) << "the slow port's probe was not late";
  Select(3);
  CPortHolder other;  // refuses the connect for its whole patience
  ASSERT_TRUE(other.Open(3)) << other.OpenError();

  // What the operator sees while the connect retries, looked at every 50 ms.
  struct Seen {
    ULONGLONG at;
    bool answered;
    Entries list;
    std::string selected;
  };
  std::vector<Seen> seen;
  quorvel::winsupport::CMessageRecorder looks(WM_TIMER, WM_TIMER);
  looks.SetObserver([&](const quorvel::winsupport::RecordedMessage&) {
    seen.push_back({GetTickCount64(), CPortProber::LiveProbeThreads() == 0, List(), Selected()});
  });
  ASSERT_NE(SetTimer(looks.Handle(), 1, 50, nullptr), 0u);
  Click(IDC_CONNECT);
  const ULONGLONG ended = GetTickCount64();
  KillTimer(looks.Handle(), 1);

  EXPECT_FALSE(m_dlg->IsPortOpen());
  EXPECT_EQ(m_boxes.Boxes(), Entries{quorvel::texts::BOX_NO_PORT});
  const auto answered = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.answered; });
  ASSERT_NE(answered, seen.end()) << "the slow port's probe did not answer during the connect";
  ASSERT_GE(ended - answered->at, 2 * CQuorvelDlg::LATE_PROBES_CHECK_MS)
      << "answered too near the connect's end for the list's timer to look";
  const auto changed = std::find_if(seen.begin(), seen.end(),
                                    [&](const Seen& look) { return look.list != before || look.selected != "COM3"; });
  if (changed != seen.end()) {
    ADD_FAILURE() << "the list was remade " << ended - changed->at << " ms before the connect ended: "
                  << testing::PrintToString(changed->list) << ", " << changed->selected << " selected";
  }
  EXPECT_EQ(List(), before);
  EXPECT_EQ(Selected(), "COM3");
}

}  // namespace
