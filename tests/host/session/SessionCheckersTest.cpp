// The session checkers on hand-made histories: a good session passes every checker, and each
// checker fires on the bad session made for it (and names what broke).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "SessionCheckers.h"
#include "res/ReportTexts.h"

namespace {

using namespace quorvel::session;

// Writes a history the way the player records one: the program's events in order, each with
// the next sequence number.
class HistoryBuilder {
 public:
  // The click is taken takenAfter milliseconds after it was posted, so a test makes a slow one by
  // passing a larger value: 900 for a click at 8000 gives a taken time of 8900. The type needs its
  // full name here because the method of the same name hides it inside the class.
  HistoryBuilder& Click(int64_t ms, Button button, int64_t takenAfter = 5) {
    quorvel::session::Click c;
    c.postedMs = ms;
    c.takenMs = ms + takenAfter;
    c.seq = ++m_seq;
    c.button = button;
    h.clicks.push_back(c);
    return *this;
  }
  HistoryBuilder& Pane(int64_t ms, quorvel::session::Pane pane, std::string text = {}) {
    ScreenEvent e = Event(ms, Seen::Pane);
    e.pane = pane;
    e.text = std::move(text);
    h.screen.push_back(e);
    return *this;
  }
  // A verdict is a pane event that carries the numbers of the reading and leaves the text empty,
  // unlike an error pane, whose text is passed to Pane.
  HistoryBuilder& Verdict(int64_t ms, Reading reading) {
    ScreenEvent e = Event(ms, Seen::Pane);
    e.pane = Pane::Verdict;
    e.reading = reading;
    h.screen.push_back(e);
    return *this;
  }
  HistoryBuilder& Connected(int64_t ms, unsigned port) { return Connection(ms, true, port); }
  HistoryBuilder& Disconnected(int64_t ms) { return Connection(ms, false, 0); }
  HistoryBuilder& Pressure(int64_t ms, int value) {
    ScreenEvent e = Event(ms, Seen::Pressure);
    e.pressure = value;
    h.screen.push_back(e);
    return *this;
  }
  // The text has the shape that BoxOperation and BoxPort take apart, so the operation and the port
  // must stay in these places. The box stays up for 300 ms, and fromWindow records whether the
  // window's own thread raised it.
  HistoryBuilder& Box(int64_t ms, const std::string& operation, unsigned port, bool fromWindow = false) {
    ScreenEvent e = Event(ms, Seen::Box);
    e.text = "WARNING:  " + operation + " Failed with the following error: \nx\nPort: " + std::to_string(port) + "\n";
    e.fromWindowThread = fromWindow;
    e.untilMs = ms + 300;
    h.screen.push_back(e);
    return *this;
  }
  // Derives a consistent snapshot from the connection: device buttons on and port list off when
  // connected, the reverse when not. A running command turns off the first button alone. Stuck
  // calls are not set here; a test that needs them edits the event afterwards.
  HistoryBuilder& Controls(int64_t ms, bool connected, bool listening, bool commandRunning = false) {
    ScreenEvent e = Event(ms, Seen::Controls);
    for (bool& b : e.deviceButtons) b = connected;
    if (commandRunning) e.deviceButtons[0] = false;
    e.portListEnabled = !connected;
    e.commandRunning = commandRunning;
    e.listening = listening;
    h.screen.push_back(e);
    return *this;
  }
  // Frames on the line are tied to the rest by time and port alone: they take no sequence number,
  // so adding or erasing one leaves the numbering of clicks and screen events as it was.
  HistoryBuilder& Line(int64_t ms, unsigned port, bool toModule, std::string label) {
    h.line.push_back({ms, port, toModule, std::move(label)});
    return *this;
  }
  // Fills in the three times of the shutdown. The click on the close button is a separate event
  // that has to be added with Click.
  HistoryBuilder& Close(int64_t posted, int64_t runEnded, int64_t gone) {
    h.closePostedMs = posted;
    h.runEndedMs = runEnded;
    h.dialogGoneMs = gone;
    return *this;
  }

  // Open to the tests, which erase frames, move their times or add resource samples directly where
  // no method does it.
  SessionHistory h;

 private:
  HistoryBuilder& Connection(int64_t ms, bool connected, unsigned port) {
    ScreenEvent e = Event(ms, Seen::Connection);
    e.connected = connected;
    e.port = port;
    h.screen.push_back(e);
    return *this;
  }
  // Takes the next sequence number, so call it once per event and in the order the program would
  // have produced them.
  ScreenEvent Event(int64_t ms, Seen what) {
    ScreenEvent e;
    e.ms = ms;
    e.seq = ++m_seq;
    e.what = what;
    return e;
  }
  // One counter serves clicks and screen events, which gives both lists a common order; the first
  // event gets 1. It travels with the builder, so events added to a finished GoodSession continue
  // the numbering even when their times lie before its close.
  uint64_t m_seq = 0;
};

// Connect to COM5, start (acknowledged), a result, stop, sleep, disconnect, close (at 30 s, so
// that the tests can add to the session before it): all well.
HistoryBuilder GoodSession() {
  HistoryBuilder b;
  // Two details here are allowed behaviour, not slips. PRESSURE 40 is on the line but not on the
  // screen, so a reading may be skipped. The stopped and sleeping panes come 3 ms before their
  // frames (5007 and 5010, 6007 and 6010), so a command may be called done shortly before it is
  // written.
  b.Controls(0, false, false)
      .Click(100, Button::Connect)
      .Pane(110, Pane::Connected)
      .Connected(111, 5)
      .Click(1000, Button::Start)
      .Pane(1006, Pane::Connected)
      .Line(1010, 5, true, "START")
      .Line(1060, 5, false, "PRESSURE 20")
      .Pressure(1070, 20)
      .Line(1110, 5, false, "PRESSURE 40")
      .Line(1160, 5, false, "PRESSURE 60")
      .Pressure(1170, 60)
      .Controls(3200, true, true)
      .Line(4000, 5, false, "RESULT 120 80 70 0")
      .Verdict(4010, {120, 80, 70, 0})
      .Click(5000, Button::Stop)
      .Pane(5006, Pane::Connected)
      .Pane(5007, Pane::Stopped)
      .Line(5010, 5, true, "STOP")
      .Click(6000, Button::Sleep)
      .Pane(6006, Pane::Connected)
      .Pane(6007, Pane::Sleeping)
      .Line(6010, 5, true, "SLEEP")
      .Click(7000, Button::Connect)
      .Disconnected(7006)
      .Pane(7007, Pane::Waiting)
      .Controls(9500, false, false)
      .Click(30000, Button::Close)
      .Close(30000, 30050, 30200);
  // The sample after the disconnect is held against this baseline. Its fifth value is 204 against
  // 200, a small rise that must pass, while the planted handle leak raises the same value to 240.
  b.h.baseline = {0, "baseline", 10, 30, 200, 0};
  b.h.resources.push_back({9000, "after a disconnect", 10, 30, 204, 0});
  return b;
}

// Gives one line per violation for the failure messages, so a failing test shows what was found
// and when.
std::string Describe(const std::vector<Violation>& violations) {
  std::string text;
  for (const Violation& v : violations) text += v.checker + " at " + std::to_string(v.ms) + ": " + v.what + "\n";
  return text;
}

// The planted sessions rely on this one: they start from the same history, so a violation already
// in it would show up in their results as well.
TEST(SessionCheckersTest, AGoodSessionPassesEveryChecker) {
  const SessionHistory h = GoodSession().h;
  EXPECT_TRUE(CheckSession(h).empty()) << Describe(CheckSession(h));
}

TEST(SessionCheckersTest, ConnectionsAreReadFromTheConnectButton) {
  HistoryBuilder b = GoodSession();
  // The first connection ends at 7006, just after the Connect click at 7000, and so counts as the
  // operator's. The second ends at 12000 with no such click since it was opened.
  b.Click(11000, Button::Connect).Connected(11010, 6).Disconnected(12000);  // dropped, no click
  const std::vector<Connection> c = Connections(b.h);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].port, 5u);
  EXPECT_TRUE(c[0].byOperator);
  EXPECT_EQ(c[1].port, 6u);
  EXPECT_FALSE(c[1].byOperator);
  // A port of two digits shows that the whole number is read, not a single digit.
  EXPECT_EQ(BoxOperation("WARNING:  ReadFile() Failed with the following error: \nx\nPort: 12\n"), "ReadFile()");
  EXPECT_EQ(BoxPort("WARNING:  ReadFile() Failed with the following error: \nx\nPort: 12\n"), 12u);
}

// A row spoils a fresh good session through a plain function pointer, so its lambda can't capture
// anything and has to do all its work on the builder it is given.
struct BadSession {
  const char* name;
  const char* checker;
  void (*spoil)(HistoryBuilder& b);
  const char* alsoFollows = "";  // a checker that must fire too, as a consequence
};

// Each planted fault, and the checker that must name it.
const BadSession BAD_SESSIONS[] = {
    {"a frame nobody clicked", "C1", [](HistoryBuilder& b) { b.Line(8000, 5, true, "WAKE"); }},
    {"a stop written twice", "C1", [](HistoryBuilder& b) { b.Line(5020, 5, true, "STOP"); }},
    {"frames out of click order", "C1",
     [](HistoryBuilder& b) {
       // STOP moves from 5010 to 6020, behind the SLEEP at 6010, although Stop was clicked a
       // second before Sleep. Just the time changes; the frame keeps its place in the list.
       for (LineFrame& f : b.h.line) {
         if (f.label == "STOP") f.ms = 6020;
       }
     },
     "C3"},
    {"a garbled frame", "C1", [](HistoryBuilder& b) { b.Line(5500, 5, true, "garbled"); }},
    {"a start called unanswered goes out later", "C2",
     [](HistoryBuilder& b) {
       // The pane gives up at 14100 and the START frames follow at 16000 and 16001. Port 6 keeps
       // this connection apart from the good session's on port 5.
       b.Click(11000, Button::Connect)
           .Pane(11006, Pane::Connected)
           .Connected(11007, 6)
           .Click(12000, Button::Start)
           .Pane(12006, Pane::Connected)
           .Pane(14100, Pane::NoResponse)
           .Line(16000, 6, true, "START")
           .Line(16001, 6, true, "START");
     }},
    {"a stop called done never sent", "C3",
     [](HistoryBuilder& b) {
       // The stopped pane at 5007 stays in the history, so the screen claims a stop that has no
       // frame on the line.
       b.h.line.erase(std::remove_if(b.h.line.begin(), b.h.line.end(),
                                     [](const LineFrame& f) { return f.label == "STOP"; }),
                      b.h.line.end());
     }},
    {"a pressure from another port", "C4", [](HistoryBuilder& b) { b.Line(1200, 6, false, "PRESSURE 80").Pressure(1210, 80); }},
    {"a result the module sent, never shown", "C4", [](HistoryBuilder& b) { b.Line(2500, 5, false, "RESULT 150 95 80 1"); }},
    {"an error shown that was not sent", "C4",
     [](HistoryBuilder& b) { b.Pane(4500, Pane::Error, quorvel::ErrorText(2)); }},
    {"a box naming another port", "C5", [](HistoryBuilder& b) { b.Box(3000, "GetCommState()", 3); }},
    {"a box after the dialog has gone", "C5", [](HistoryBuilder& b) { b.Box(30300, "WriteFile()", 5); }},
    {"a line dropped without a word", "C5",
     [](HistoryBuilder& b) { b.Click(11000, Button::Connect).Connected(11010, 6).Disconnected(12000); }},
    {"a second box for a lost line", "C5",
     [](HistoryBuilder& b) {
       // One loss at 12000 is told twice, at 12001 and 12500. With the row above, which has no
       // box, and the passing test further down, which has one, this pins the rule at exactly one
       // box per lost line.
       b.Click(11000, Button::Connect)
           .Connected(11010, 6)
           .Disconnected(12000)
           .Box(12001, "ClearCommError()", 6)
           .Box(12500, "ReadFile()", 6);
     }},
    {"a click taken late", "C6", [](HistoryBuilder& b) { b.Click(8000, Button::Wake, 900); }},
    {"connected without a listener", "C6", [](HistoryBuilder& b) { b.Controls(3300, true, false); }},
    {"disconnected with enabled buttons", "C6", [](HistoryBuilder& b) { b.Controls(9600, true, false); }},
    {"a close that hangs", "C6", [](HistoryBuilder& b) { b.Close(30000, 32000, 32100); }},
    {"a thread left behind", "C7",
     [](HistoryBuilder& b) { b.h.resources.push_back({9900, "at the end", 11, 31, 205, 0}); }},
    {"handles leaking", "C7", [](HistoryBuilder& b) { b.h.resources.push_back({9900, "at the end", 10, 30, 240, 0}); }},
};

class BadSessionTest : public testing::TestWithParam<BadSession> {};

// Builds a fresh good session for each row, so no planted change reaches the next.
TEST_P(BadSessionTest, ItsCheckerFires) {
  HistoryBuilder b = GoodSession();
  GetParam().spoil(b);
  const std::vector<Violation> violations = CheckSession(b.h);
  ASSERT_FALSE(violations.empty()) << GetParam().name;
  bool fired = false;
  for (const Violation& v : violations) {
    fired = fired || v.checker == GetParam().checker;
    // Other checkers must stay quiet, which keeps a planted change from passing because of some
    // side effect. A row whose change really breaks a second rule has to name that checker in
    // alsoFollows.
    EXPECT_TRUE(v.checker == GetParam().checker || v.checker == GetParam().alsoFollows)
        << GetParam().name << ": " << Describe(violations);
  }
  // The loop also accepts a session where just the consequence was reported, so the checker under
  // test needs this check of its own.
  EXPECT_TRUE(fired) << GetParam().name << ": " << Describe(violations);
}

INSTANTIATE_TEST_SUITE_P(Planted, BadSessionTest, testing::ValuesIn(BAD_SESSIONS),
                         [](const testing::TestParamInfo<BadSession>& info) {
                           // GoogleTest takes only letters, digits and underscores in these names,
                           // so "a stop written twice" becomes a_stop_written_twice. Names must
                           // also be unique, so two rows must not differ in punctuation alone. The
                           // cast is needed because isalnum is undefined for negative char values.
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// A start left unanswered on one connection, then the same port connected again and started:
// that START is the second click's.
TEST(SessionCheckersTest, AFrameBelongsToAClickOfItsOwnConnection) {
  HistoryBuilder b = GoodSession();
  // Both connections use port 5, so the port can't tell them apart. The START at 14510 has to go
  // to the click at 14500, as the click at 11500 belongs to the connection that ended at 11701.
  b.Click(11000, Button::Connect)
      .Pane(11006, Pane::Connected)
      .Connected(11007, 5)
      .Click(11500, Button::Start)
      .Pane(11506, Pane::Connected)
      .Click(11700, Button::Connect)
      .Disconnected(11701)
      .Pane(13700, Pane::NoResponse)
      .Click(14000, Button::Connect)
      .Connected(14007, 5)
      .Click(14500, Button::Start)
      .Pane(14506, Pane::Connected)
      .Line(14510, 5, true, "START");
  EXPECT_TRUE(CheckSession(b.h).empty()) << Describe(CheckSession(b.h));
}

// A sleep refused under the listener's box, then clicked again and sent: the frame is the
// second click's, and nothing went out for the refused one.
TEST(SessionCheckersTest, AFrameAfterARefusalBelongsToTheClickThatSentIt) {
  HistoryBuilder b = GoodSession();
  // The refusal is the QueueSend() box from the window's thread at 11607, and no sleeping pane
  // follows that click. The second click gets its pane at 13007 and the frame at 13010.
  b.Click(11000, Button::Connect)
      .Pane(11006, Pane::Connected)
      .Connected(11007, 6)
      .Box(11500, "ReadFile()", 6)
      .Click(11600, Button::Sleep)
      .Pane(11606, Pane::Connected)
      .Box(11607, "QueueSend()", 6, true)
      .Click(13000, Button::Sleep)
      .Pane(13006, Pane::Connected)
      .Pane(13007, Pane::Sleeping)
      .Line(13010, 6, true, "SLEEP");
  EXPECT_TRUE(CheckSession(b.h).empty()) << Describe(CheckSession(b.h));
}

// A command's write that fails seconds after the operator disconnected is still told: the
// screen had called that command done. Any other failure that late belongs to no connection.
TEST(SessionCheckersTest, AWritesFailureMayComeUntilTheWriteBound) {
  // The good session disconnects at 7006, so the boxes come 5000 and 5100 ms later. The box
  // checker is called alone because no other rule is in question, and the count of one at the end
  // shows that the write's box is still accepted beside the late read.
  HistoryBuilder b = GoodSession();
  b.Box(7006 + 5000, "WriteFile()", 5);
  EXPECT_TRUE(CheckBoxes(b.h).empty()) << Describe(CheckBoxes(b.h));
  b.Box(7006 + 5100, "ReadFile()", 5);
  EXPECT_EQ(CheckBoxes(b.h).size(), 1u) << Describe(CheckBoxes(b.h));
}

// A wake whose write failed (and was told), then clicked again and written: the frame is the
// second click's, and the first was told.
TEST(SessionCheckersTest, AFrameAfterAFailedWriteIsTheRepeatedClicks) {
  HistoryBuilder b = GoodSession();
  // Both clicks are shown as awake but one WAKE reaches the line, at 11810. The box at 11700
  // accounts for the first click, so it isn't reported as a command called done and never sent.
  b.Click(11000, Button::Connect)
      .Pane(11006, Pane::Connected)
      .Connected(11007, 6)
      .Click(11500, Button::Wake)
      .Pane(11506, Pane::Connected)
      .Pane(11507, Pane::Awake)
      .Box(11700, "WriteFile()", 6)
      .Click(11800, Button::Wake)
      .Pane(11806, Pane::Connected)
      .Pane(11807, Pane::Awake)
      .Line(11810, 6, true, "WAKE");
  EXPECT_TRUE(CheckSession(b.h).empty()) << Describe(CheckSession(b.h));
}

TEST(SessionCheckersTest, StuckListenersAreExceptedAndCounted) {
  // A stop shown done that a listener stuck in a driver call could not write.
  HistoryBuilder stop = GoodSession();
  stop.h.line.erase(std::remove_if(stop.h.line.begin(), stop.h.line.end(),
                                   [](const LineFrame& f) { return f.label == "STOP"; }),
                    stop.h.line.end());
  // The violation has to be there first; otherwise the empty result below would not show that the
  // stuck call is what excuses it.
  ASSERT_EQ(CheckDoneFramesReachLine(stop.h).size(), 1u);
  // The snapshot falls 93 ms after the stopped pane at 5007, and its stuck call is set by hand on
  // the event just added.
  stop.Controls(5100, true, true);
  stop.h.screen.back().stuckCalls = 1;
  EXPECT_TRUE(CheckDoneFramesReachLine(stop.h).empty()) << Describe(CheckDoneFramesReachLine(stop.h));

  HistoryBuilder b = GoodSession();
  // The third and fourth values are each two above the baseline of 10 and 30, which two stuck
  // listeners account for. With the count lowered to 1 below, one is left over and must be
  // reported.
  b.h.resources.push_back({9900, "at the end", 12, 32, 210, 2});
  EXPECT_TRUE(CheckResources(b.h).empty()) << Describe(CheckResources(b.h));
  b.h.resources.back().stuck = 1;
  EXPECT_EQ(CheckResources(b.h).size(), 1u);
}

TEST(SessionCheckersTest, ALostLineToldOnceAndARefusedCommandPass) {
  HistoryBuilder b = GoodSession();
  // Two boxes appear, but one alone tells of the lost line: the first, from the window's thread,
  // refuses the Stop. That click therefore has neither a stopped pane nor a STOP frame, and the
  // loss at 12000 is told once, at 12001.
  b.Click(11000, Button::Connect)
      .Pane(11006, Pane::Connected)
      .Connected(11007, 6)
      .Click(11500, Button::Stop)
      .Pane(11506, Pane::Connected)
      .Box(11507, "QueueSend()", 6, true)
      .Disconnected(12000)
      .Box(12001, "ClearCommError()", 6);
  EXPECT_TRUE(CheckSession(b.h).empty()) << Describe(CheckSession(b.h));
}

}  // namespace
