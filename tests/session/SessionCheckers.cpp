/*
 * Judges a recorded session against seven rules, C1 to C7, and returns each breach as a violation
 * with its time and a readable text. The history is only read: clicks and screen events are
 * ordered among themselves by `seq`, while frames on the line are placed by their `ms`, with a
 * slack for the clocks. For the command rules, Judge derives the connections from the screen, then
 * the accepted commands from the clicks, and then assigns frames to those commands. The remaining
 * checks work on the history directly, using the connections where they matter. Many scans stop
 * early or take the first hit, so they rely on the events being stored in order.
 */
#include "SessionCheckers.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "res/ReportTexts.h"

namespace quorvel::session {

namespace {

// A byte arriving as the operator disconnects may still be handled, and a frame queued just
// before still written: the listener ends its drain within one byte.
constexpr int64_t LATE_BYTE_MS = 200;

// An accepted command click and what the screen said of it.
enum class Outcome { Pending, Done, Acknowledged, Unanswered, Refused };

// One accepted click, filled in by AcceptedCommands; MatchFrames later adds the frames. `click`
// points into the history, which must outlive it. Port 0 means that no connection was shown at the
// click, and INT64_MAX stands for an outcome or an end that has not come, so comparisons with it
// need no special case.
struct Command {
  const Click* click = nullptr;
  std::size_t index = 0;  // among the history's clicks
  std::string label;      // the frame's label on the line
  unsigned port = 0;
  int capacity = 1;
  Outcome outcome = Outcome::Pending;
  int64_t outcomeMs = INT64_MAX;
  // Its connection's end (a frame of it normally reaches the line before that), and the
  // latest a frame of it may still come: one the driver took before the end may reach the line
  // within the write bound.
  int64_t connectionEndMs = INT64_MAX;
  int64_t untilMs = INT64_MAX;
  std::vector<int64_t> frames;  // times of the frames matched to it
};

std::string Ms(int64_t ms) { return std::to_string(ms) + " ms"; }
std::string Com(unsigned port) { return "COM" + std::to_string(port); }

// Null marks a button that sends no command; AcceptedCommands uses this to pass over such clicks.
const char* FrameLabel(Button button) {
  switch (button) {
    case Button::Start:
      return "START";
    case Button::Stop:
      return "STOP";
    case Button::Sleep:
      return "SLEEP";
    case Button::Wake:
      return "WAKE";
    default:
      return nullptr;
  }
}

// The default stands for Wake. Start has no such text and does not get here, as its outcome is
// found by FindStartOutcome.
Pane DoneText(Button button) {
  switch (button) {
    case Button::Stop:
      return Pane::Stopped;
    case Button::Sleep:
      return Pane::Sleeping;
    default:
      return Pane::Awake;
  }
}

// What the window itself says in reply to a click. Boxes raised by the listener are left out,
// since they can come up at any moment and would be taken for the reply.
bool IsAnswer(const ScreenEvent& e) {
  return e.fromWindowThread && (e.what == Seen::Pane || e.what == Seen::Box || e.what == Seen::AppBox);
}

// The failures a connect's settings show; any other box of the window's thread during a
// command is the command's own refusal.
bool IsSettingFailure(const std::string& operation) {
  static const char* const SETTINGS[] = {"SetCommTimeouts()", "SetCommMask()", "GetCommState()", "BuildCommDCB()",
                                         "SetCommState()"};
  return std::find(std::begin(SETTINGS), std::end(SETTINGS), operation) != std::end(SETTINGS);
}

bool IsWriteFailure(const std::string& operation) {
  return operation == "WriteFile()" || operation == "GetOverlappedResults() in WriteFile()";
}

// Both ends are exclusive: the events that open and close a connection belong to none. A
// connection still open has the largest endSeq and so takes in everything after its beginning.
const Connection* ConnectionAt(const std::vector<Connection>& connections, uint64_t seq) {
  for (const Connection& c : connections) {
    if (c.beginSeq < seq && seq < c.endSeq) return &c;
  }
  return nullptr;
}

uint64_t NextClickSeq(const SessionHistory& history, uint64_t seq) {
  uint64_t next = UINT64_MAX;
  for (const Click& c : history.clicks) {
    // A click that was never taken (takenMs below 0) had no effect and does not end the wait for
    // an answer.
    if (c.takenMs >= 0 && c.seq > seq) next = std::min(next, c.seq);
  }
  return next;
}

// The first deciding event after acceptance settles the start, and others are passed over. A
// pressure on the screen acknowledges it whichever thread showed it. With none in time the outcome
// stays Pending, which neither C2 nor C3 judges.
void FindStartOutcome(const SessionHistory& history, Command& command, uint64_t acceptedSeq) {
  for (const ScreenEvent& e : history.screen) {
    if (e.seq <= acceptedSeq) continue;
    // Measured from the moment the click was taken: for one taken at 1000 ms, an event at 3600
    // still counts and one at 3601 ends the search.
    if (e.ms > command.click->takenMs + 2600) break;
    if (e.what == Seen::Pressure) {
      command.outcome = Outcome::Acknowledged;
    } else if (e.fromWindowThread && e.what == Seen::Pane && e.pane == Pane::NoResponse) {
      command.outcome = Outcome::Unanswered;
    } else if (e.fromWindowThread && e.what == Seen::Box && !IsSettingFailure(BoxOperation(e.text))) {
      command.outcome = Outcome::Refused;
    } else {
      continue;
    }
    command.outcomeMs = e.ms;
    return;
  }
}

// Unlike a start, only the very next answer decides. If that is a different pane or an application
// box, the command stays Pending, because a later text could belong to another click.
void FindSimpleOutcome(const SessionHistory& history, Command& command, uint64_t acceptedSeq) {
  for (const ScreenEvent& e : history.screen) {
    if (e.seq <= acceptedSeq || !IsAnswer(e)) continue;
    if (e.what == Seen::Pane && e.pane == DoneText(command.click->button)) {
      command.outcome = Outcome::Done;
    } else if (e.what == Seen::Box) {
      command.outcome = Outcome::Refused;
    } else {
      return;
    }
    command.outcomeMs = e.ms;
    return;
  }
}

// The command clicks the window accepted (its first answer was the pane's "connected", which
// every command sets as it begins), each with the connection it was made in and what the screen
// said of it afterwards.
std::vector<Command> AcceptedCommands(const SessionHistory& history, const std::vector<Connection>& connections,
                                      const Bounds& bounds) {
  std::vector<Command> commands;
  for (std::size_t i = 0; i < history.clicks.size(); ++i) {
    const Click& click = history.clicks[i];
    const char* label = FrameLabel(click.button);
    if (!label || click.takenMs < 0) continue;
    const uint64_t nextClick = NextClickSeq(history, click.seq);
    auto answer = std::find_if(history.screen.begin(), history.screen.end(),
                               [&](const ScreenEvent& e) { return e.seq > click.seq && IsAnswer(e); });
    // The answer must come before the next taken click, or it may be that click's. With a click at
    // seq 10 and the next at 15, "connected" at 12 accepts the first click, while at 17 it does
    // not.
    if (answer == history.screen.end() || answer->seq > nextClick || answer->what != Seen::Pane ||
        answer->pane != Pane::Connected) {
      continue;
    }
    // Looked up by the click's seq and not by the answer's, so the command belongs to the
    // connection the operator was looking at when clicking.
    const Connection* connection = ConnectionAt(connections, click.seq);
    Command command;
    command.click = &click;
    command.index = i;
    command.label = label;
    command.port = connection ? connection->port : 0;
    // An open connection keeps INT64_MAX in both limits; adding to it would overflow.
    if (connection && connection->endMs != INT64_MAX) {
      command.connectionEndMs = connection->endMs + LATE_BYTE_MS;
      command.untilMs = connection->endMs + bounds.writeBoundMs;
    }
    // A start may be written twice for one click, the other commands once.
    command.capacity = click.button == Button::Start ? 2 : 1;
    if (click.button == Button::Start) {
      FindStartOutcome(history, command, answer->seq);
    } else {
      FindSimpleOutcome(history, command, answer->seq);
    }
    commands.push_back(command);
  }
  return commands;
}

bool IsCommandFrame(const LineFrame& f) { return f.toModule; }

bool IsWriteFailure(const std::string& operation);

// The screen told of a failed write on the command's line after its click and before `f`: a
// failed write is not tried again, so `f` is another click's when one could own it.
bool WriteFailedBefore(const SessionHistory& history, const Command& c, const LineFrame& f) {
  // Only boxes from outside the window's thread count, as that is where a failed write is told.
  // Both time limits are inclusive, and the port in the box's text must be the command's.
  return std::any_of(history.screen.begin(), history.screen.end(), [&](const ScreenEvent& e) {
    return e.what == Seen::Box && !e.fromWindowThread && IsWriteFailure(BoxOperation(e.text)) &&
           BoxPort(e.text) == c.port && e.ms >= c.click->takenMs && e.ms <= f.ms;
  });
}

bool LaterClickCouldOwn(const std::vector<Command>& commands, const Command& c, const LineFrame& f,
                        const Bounds& bounds) {
  // Asks for a later click of the same command on the same port that has room left and was taken
  // by the time of the frame. Without such a click the frame stays with the earlier one, even
  // though a write had failed.
  return std::any_of(commands.begin(), commands.end(), [&](const Command& d) {
    return d.index > c.index && d.label == c.label && d.port == c.port &&
           static_cast<int>(d.frames.size()) < d.capacity && d.click->takenMs <= f.ms + bounds.clockSlackMs;
  });
}

// Each frame the program wrote, in line order, goes to the earliest accepted click of its
// command on its port that still has room, not before the last click matched on that port
// (click order), and not after the start was acknowledged. Clicks are tried in three rounds:
// those of the connection the frame came in whose command the screen has not given up on; then
// those of earlier connections whose frame may still have been on its way; last, those the
// screen had called refused or unanswered by then (C2 judges these). The frames no click
// accounts for are C1's violations.
std::vector<Violation> MatchFrames(const SessionHistory& history, std::vector<Command>& commands,
                                   const Bounds& bounds) {
  // Works frame by frame and never takes an assignment back. `commands` is in click order, so
  // within a round the first that fits is the earliest click.
  std::vector<Violation> violations;
  std::vector<LineFrame> frames;
  std::copy_if(history.line.begin(), history.line.end(), std::back_inserter(frames), IsCommandFrame);
  // Frames with the same time must keep their order on the line, hence the stable sort.
  std::stable_sort(frames.begin(), frames.end(), [](const LineFrame& a, const LineFrame& b) { return a.ms < b.ms; });
  std::map<unsigned, std::size_t> lastClick;
  for (const LineFrame& f : frames) {
    Command* match = nullptr;
    for (int round = 0; round < 3 && !match; ++round) {
      for (Command& c : commands) {
        if (c.label != f.label || c.port != f.port || static_cast<int>(c.frames.size()) >= c.capacity) continue;
        // For a port without a match so far the map gives 0, which rules out no click. An equal
        // index is allowed, so that a start can take its second frame. The slack admits a frame
        // stamped slightly before its click.
        if (c.index < lastClick[f.port] || c.click->takenMs > f.ms + bounds.clockSlackMs) continue;
        // The first round allows just the late-byte margin after the connection's end, the others
        // the longer write bound. A frame after a quick reconnect thus goes to the new
        // connection's click first.
        if (f.ms > (round == 0 ? c.connectionEndMs : c.untilMs)) continue;
        if (c.outcome == Outcome::Acknowledged && f.ms > c.outcomeMs + bounds.clockSlackMs) continue;
        // Depends on the frame's time as well as the outcome. If a click was refused at 5000 and
        // the slack is 50, a frame at 5040 can still match in the first two rounds, while one at
        // 5060 is left for the last.
        const bool givenUp = (c.outcome == Outcome::Refused || c.outcome == Outcome::Unanswered) &&
                             f.ms > c.outcomeMs + bounds.clockSlackMs;
        if (givenUp != (round == 2)) continue;
        // Left out in the last round, where a frame is better given to a click the screen had
        // given up on, for C2 to report, than to none.
        if (round < 2 && WriteFailedBefore(history, c, f) && LaterClickCouldOwn(commands, c, f, bounds)) continue;
        match = &c;
        break;
      }
    }
    // No click is charged for the frame and lastClick stays, so one stray frame does not disturb
    // the matching of those behind it.
    if (!match) {
      violations.push_back({"C1", f.ms, f.label + " on " + Com(f.port) + " follows no accepted click of it (in click order, at most " +
                                            (f.label == "START" ? "twice" : "once") + ")"});
      continue;
    }
    match->frames.push_back(f.ms);
    lastClick[f.port] = match->index;
  }
  return violations;
}

struct Judged {
  std::vector<Connection> connections;
  std::vector<Command> commands;
  std::vector<Violation> unmatched;
};

// The order is fixed: commands need the connections for port and time limits, and matching needs
// the commands with their outcomes. Each caller gets a fresh result, so no state passes from one
// check to another.
Judged Judge(const SessionHistory& history, const Bounds& bounds) {
  Judged judged;
  judged.connections = Connections(history);
  judged.commands = AcceptedCommands(history, judged.connections, bounds);
  judged.unmatched = MatchFrames(history, judged.commands, bounds);
  return judged;
}

// Asks whether a box came up inside the span. AnyBoxWithin asks whether one was up during it: a
// listener's box shown from 100 to 900 counts there for the span 500 to 600, but not here.
bool ListenerBoxWithin(const SessionHistory& history, int64_t from, int64_t to) {
  return std::any_of(history.screen.begin(), history.screen.end(), [&](const ScreenEvent& e) {
    return e.what == Seen::Box && !e.fromWindowThread && e.ms >= from && e.ms <= to;
  });
}

bool AnyBoxWithin(const SessionHistory& history, int64_t from, int64_t to) {
  return std::any_of(history.screen.begin(), history.screen.end(), [&](const ScreenEvent& e) {
    return e.what == Seen::Box && e.ms <= to && e.untilMs >= from;
  });
}

// "PRESSURE p", "RESULT s d p a", "ERROR c": the kind and its numbers.
std::vector<int> Numbers(const std::string& label, std::string& kind) {
  std::istringstream in(label);
  in >> kind;
  // Reading stops at the first word that is not a number, so "START" gives its kind and an empty
  // list. Callers check the count before they index.
  std::vector<int> numbers;
  int n = 0;
  while (in >> n) numbers.push_back(n);
  return numbers;
}

// A verdict pane needs equal numbers: "RESULT 135 85 66 1" matches the reading 135, 85, 66, 1. The
// error pane is compared by the text its code is translated to. The caller passes these two panes
// only.
bool ReportShows(const LineFrame& f, const ScreenEvent& shown) {
  std::string kind;
  const std::vector<int> n = Numbers(f.label, kind);
  if (shown.pane == Pane::Verdict) {
    return kind == "RESULT" && n.size() == 4 && shown.reading == Reading{n[0], n[1], n[2], n[3]};
  }
  return kind == "ERROR" && n.size() == 1 && shown.text == quorvel::ErrorText(static_cast<uint16_t>(n[0]));
}

bool IsReport(const LineFrame& f) {
  return !f.toModule && (f.label.rfind("RESULT ", 0) == 0 || f.label.rfind("ERROR ", 0) == 0);
}

// Returns -1 for all other frames, which is why callers can test for >= 0; a pressure of 0 is a
// real value.
int PressureOf(const LineFrame& f) {
  std::string kind;
  const std::vector<int> n = Numbers(f.label, kind);
  return kind == "PRESSURE" && n.size() == 1 ? n[0] : -1;
}

// Walks the shown and the sent pressures side by side, each shown value taking the first equal
// frame after the last one taken. Frames may be skipped, but not used twice or out of order: with
// 10, 20, 30 sent, showing 10, 30 passes, and a 20 after that is a violation.
std::vector<Violation> CheckPressures(const SessionHistory& history, const Connection& c, const Bounds& bounds) {
  std::vector<Violation> violations;
  std::size_t next = 0;
  std::vector<const LineFrame*> sent;
  for (const LineFrame& f : history.line) {
    if (f.port == c.port && PressureOf(f) >= 0 && f.ms >= c.beginMs - bounds.clockSlackMs) sent.push_back(&f);
  }
  for (const ScreenEvent& e : history.screen) {
    if (e.what != Seen::Pressure || e.seq < c.beginSeq) continue;
    // What comes after the end still counts within the late-byte margin. For an open connection
    // the seq test fails first, so nothing is added to INT64_MAX.
    if (e.seq > c.endSeq && e.ms > c.endMs + LATE_BYTE_MS) continue;
    std::size_t i = next;
    while (i < sent.size() && !(PressureOf(*sent[i]) == e.pressure && sent[i]->ms <= e.ms + bounds.clockSlackMs)) ++i;
    if (i == sent.size()) {
      // `next` is left where it was, so a single wrong value does not make the right ones after it
      // fail.
      violations.push_back({"C4", e.ms, "the panel showed pressure " + std::to_string(e.pressure) +
                                            " that the module on " + Com(c.port) +
                                            " did not send (in order) since the connection began at " + Ms(c.beginMs)});
      continue;
    }
    next = i + 1;
  }
  return violations;
}

// A driver call that has not returned holds the listener: what the module sends meanwhile
// cannot reach the screen, which then says what the program saw (no answer).
bool CallStuckNear(const SessionHistory& history, int64_t ms, int64_t margin) {
  // Sees only the moments at which the controls were sampled, so the margin has to be wide enough
  // to reach a sample.
  return std::any_of(history.screen.begin(), history.screen.end(), [&](const ScreenEvent& e) {
    return e.what == Seen::Controls && e.stuckCalls > 0 && e.ms >= ms - margin && e.ms <= ms + margin;
  });
}

bool WriteNear(const SessionHistory& history, unsigned port, int64_t ms, int64_t margin) {
  return std::any_of(history.line.begin(), history.line.end(), [&](const LineFrame& f) {
    return f.toModule && f.port == port && f.ms >= ms - margin && f.ms <= ms + margin;
  });
}

// Checks both directions. A shown verdict or error must have been sent on this connection, in
// order; and a sent one must have been shown, unless something near it could have kept it off the
// screen. Pressures have no such second part, so one that was never shown is not reported.
std::vector<Violation> CheckReports(const SessionHistory& history, const Connection& c, const Bounds& bounds) {
  std::vector<Violation> violations;
  const int64_t lateEnd = c.endMs == INT64_MAX ? INT64_MAX : c.endMs + LATE_BYTE_MS;
  std::vector<const LineFrame*> sent;
  for (const LineFrame& f : history.line) {
    if (f.port == c.port && IsReport(f) && f.ms >= c.beginMs - bounds.clockSlackMs && f.ms <= lateEnd) sent.push_back(&f);
  }
  std::vector<bool> shown(sent.size(), false);
  std::size_t next = 0;
  for (const ScreenEvent& e : history.screen) {
    if (e.what != Seen::Pane || (e.pane != Pane::Verdict && e.pane != Pane::Error)) continue;
    if (e.seq < c.beginSeq || (e.seq > c.endSeq && e.ms > lateEnd)) continue;
    std::size_t i = next;
    while (i < sent.size() && !(ReportShows(*sent[i], e) && sent[i]->ms <= e.ms + bounds.clockSlackMs)) ++i;
    if (i == sent.size()) {
      violations.push_back({"C4", e.ms, "the pane showed \"" + e.text + "\", which the module on " + Com(c.port) +
                                            " did not send (in order) on this connection"});
      continue;
    }
    // Marks the frame as seen, for the second loop.
    shown[i] = true;
    next = i + 1;
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const LineFrame& f = *sent[i];
    // A report is owed to the screen only when it came well inside the connection and the run,
    // with no command written nearby, no box up and no stuck driver call. Each of these can delay
    // the pane or overwrite it before it is recorded, so a missing report then proves nothing.
    // Dropping a condition would turn such moments into violations.
    const bool due = f.ms >= c.beginMs + bounds.reportMarginMs &&
                     (c.endMs == INT64_MAX || f.ms <= c.endMs - bounds.reportTailMs) &&
                     (history.runEndedMs < 0 || f.ms <= history.runEndedMs - bounds.reportTailMs) &&
                     !WriteNear(history, c.port, f.ms, bounds.reportMarginMs) &&
                     !AnyBoxWithin(history, f.ms - bounds.reportBoxMs, f.ms + bounds.reportBoxMs) &&
                     !CallStuckNear(history, f.ms, bounds.reportBoxMs);
    if (due && !shown[i]) {
      violations.push_back({"C4", f.ms, "the module on " + Com(c.port) + " sent " + f.label + ", never shown"});
    }
  }
  return violations;
}

// The connection the screen shows at `seq`, or the port of none (0).
unsigned ShownPort(const std::vector<Connection>& connections, uint64_t seq) {
  const Connection* c = ConnectionAt(connections, seq);
  return c ? c->port : 0;
}

}  // namespace

// For "WARNING:  WriteFile() Failed" this gives "WriteFile()". A text of another form gives an
// empty string, which is neither a setting nor a write failure; FindStartOutcome therefore counts
// such a box as a refusal.
std::string BoxOperation(const std::string& text) {
  static const std::string HEAD = "WARNING:  ";
  const std::size_t begin = text.find(HEAD);
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find(" Failed", begin + HEAD.size());
  return end == std::string::npos ? std::string() : text.substr(begin + HEAD.size(), end - begin - HEAD.size());
}

unsigned BoxPort(const std::string& text) {
  // Takes the last "Port: " in the text, in case the words before it contain one too. The 6 below
  // is its length. With no port, or no number behind it, the result is 0, the value used elsewhere
  // for no connection.
  const std::size_t at = text.rfind("Port: ");
  if (at == std::string::npos) return 0;
  unsigned port = 0;
  return std::sscanf(text.c_str() + at + 6, "%u", &port) == 1 ? port : 0;
}

// Builds the connections from what the screen showed, not from the line. At most one is open at a
// time: a repeated "connected" is ignored while one is open, and so is a "disconnected" with none
// open. They come out in order and do not overlap.
std::vector<Connection> Connections(const SessionHistory& history) {
  std::vector<Connection> connections;
  for (const ScreenEvent& e : history.screen) {
    if (e.what != Seen::Connection) continue;
    const bool open = !connections.empty() && connections.back().endSeq == UINT64_MAX;
    if (e.connected && !open) {
      connections.push_back({e.port, e.ms, e.seq});
    } else if (!e.connected && open) {
      Connection& c = connections.back();
      c.endMs = e.ms;
      c.endSeq = e.seq;
      // A Connect click taken while the connection was shown makes its end the operator's doing.
      // Without one the line was lost, and C5 then demands that this was told.
      c.byOperator = std::any_of(history.clicks.begin(), history.clicks.end(), [&](const Click& k) {
        return k.button == Button::Connect && k.takenMs >= 0 && k.seq > c.beginSeq && k.seq < c.endSeq;
      });
    }
  }
  return connections;
}

std::vector<Violation> CheckFramesFollowClicks(const SessionHistory& history, const Bounds& bounds) {
  std::vector<Violation> violations = Judge(history, bounds).unmatched;
  for (const LineFrame& f : history.line) {
    // Its label equals no command's, so it is also among the unmatched frames; this entry says
    // what was wrong with it.
    if (f.toModule && f.label == "garbled") violations.push_back({"C1", f.ms, "a garbled frame on " + Com(f.port)});
  }
  return violations;
}

std::vector<Violation> CheckNoFrameAfterFailure(const SessionHistory& history, const Bounds& bounds) {
  std::vector<Violation> violations;
  for (const Command& c : Judge(history, bounds).commands) {
    if (c.outcome != Outcome::Unanswered && c.outcome != Outcome::Refused) continue;
    const char* said = c.outcome == Outcome::Unanswered ? "unanswered" : "refused";
    for (int64_t ms : c.frames) {
      // MatchFrames gives a command such a late frame in its last round only, when no other click
      // could take it. A frame within the slack may have crossed with the message and is let pass.
      if (ms > c.outcomeMs + bounds.clockSlackMs) {
        violations.push_back({"C2", ms, c.label + " reached " + Com(c.port) + " after the screen said at " +
                                            Ms(c.outcomeMs) + " that the click at " + Ms(c.click->takenMs) + " was " + said});
      }
    }
  }
  return violations;
}

// Concerns stop, sleep and wake, as a start never becomes Done. The screen says "done" without
// waiting for the line, so the frame must follow within the write bound, or something must explain
// its absence: a box from the listener, a stuck driver call or a lost connection.
std::vector<Violation> CheckDoneFramesReachLine(const SessionHistory& history, const Bounds& bounds) {
  std::vector<Violation> violations;
  const Judged judged = Judge(history, bounds);
  for (const Command& c : judged.commands) {
    if (c.outcome != Outcome::Done) continue;
    const int64_t due = c.click->takenMs + bounds.writeBoundMs;
    if (std::any_of(c.frames.begin(), c.frames.end(), [&](int64_t ms) { return ms <= due; })) continue;
    if (ListenerBoxWithin(history, c.click->takenMs, due)) continue;
    // A listener held inside a driver call can neither write nor tell (counted, as for C7).
    if (CallStuckNear(history, c.click->takenMs + bounds.writeBoundMs / 2, bounds.writeBoundMs / 2)) continue;
    const bool lost = std::any_of(judged.connections.begin(), judged.connections.end(), [&](const Connection& k) {
      // A connection ended by the operator does not excuse the missing frame, because the command
      // had been shown as done before that.
      return !k.byOperator && k.endMs >= c.click->takenMs && k.endMs <= due;
    });
    if (lost) continue;
    violations.push_back({"C3", c.outcomeMs, c.label + " shown done at " + Ms(c.outcomeMs) + " (click at " +
                                                 Ms(c.click->takenMs) + ") never reached " +
                                                 (c.port ? Com(c.port) : std::string("any line")) +
                                                 " within the write bound, and nothing was told"});
  }
  return violations;
}

// Each connection is checked against the frames of its own time on its port, so a value left over
// from an earlier connection is not accepted for a later one.
std::vector<Violation> CheckPanelFromConnection(const SessionHistory& history, const Bounds& bounds) {
  std::vector<Violation> violations;
  const std::vector<Connection> connections = Connections(history);
  for (const Connection& c : connections) {
    for (auto& v : CheckPressures(history, c, bounds)) violations.push_back(v);
    for (auto& v : CheckReports(history, c, bounds)) violations.push_back(v);
  }
  // What the panel or pane shows while no connection is shown came from nowhere.
  for (const ScreenEvent& e : history.screen) {
    const bool shownValue = e.what == Seen::Pressure ||
                            (e.what == Seen::Pane && (e.pane == Pane::Verdict || e.pane == Pane::Error));
    if (!shownValue || ConnectionAt(connections, e.seq)) continue;
    const bool justEnded = std::any_of(connections.begin(), connections.end(), [&](const Connection& c) {
      // endSeq is compared first, which leaves out open connections before their endMs is used.
      // Values this soon after an end are judged by the two checks above.
      return c.endSeq < e.seq && e.ms <= c.endMs + LATE_BYTE_MS;
    });
    if (!justEnded) violations.push_back({"C4", e.ms, "a report was shown while no connection was"});
  }
  return violations;
}

// Two separate questions. The first loop asks of each box whether it names a port that fits the
// moment; the second asks of each lost connection whether the operator was told, and told once.
std::vector<Violation> CheckBoxes(const SessionHistory& history, const Bounds& bounds) {
  std::vector<Violation> violations;
  const std::vector<Connection> connections = Connections(history);
  for (const ScreenEvent& e : history.screen) {
    if (e.what != Seen::Box) continue;
    // A negative dialogGoneMs means that the dialog was not seen to go, so the rule does not
    // apply.
    if (history.dialogGoneMs >= 0 && e.ms > history.dialogGoneMs) {
      violations.push_back({"C5", e.ms, "a box came up after the dialog had gone: " + BoxOperation(e.text)});
      continue;
    }
    const unsigned named = BoxPort(e.text);
    const unsigned shown = ShownPort(connections, e.seq);
    // A box that names no port gives 0 and fails here too, since a connected screen always has a
    // port other than 0 to compare with.
    if (shown != 0 && named != shown) {
      violations.push_back({"C5", e.ms, "a box names " + Com(named) + " while the screen shows " + Com(shown) + ": " +
                                            BoxOperation(e.text)});
      continue;
    }
    if (shown != 0) continue;
    // A write's failure tells of a command shown done: news until the write's bound has passed.
    const int64_t after = IsWriteFailure(BoxOperation(e.text)) ? bounds.writeBoundMs : bounds.boxAfterEndMs;
    const bool belongs = std::any_of(connections.begin(), connections.end(), [&](const Connection& c) {
      // With nothing shown as connected, a box may come slightly ahead of the connection it
      // belongs to or shortly behind it. The sum is skipped for an open connection, where it would
      // overflow.
      return c.port == named && e.ms >= c.beginMs - bounds.boxBeforeBeginMs &&
             (c.endMs == INT64_MAX || e.ms <= c.endMs + after);
    });
    if (!belongs) {
      violations.push_back({"C5", e.ms, "a box names " + Com(named) + ", of no connection near it: " + BoxOperation(e.text)});
    }
  }
  for (const Connection& c : connections) {
    if (c.byOperator) continue;
    const ScreenEvent* told = nullptr;
    for (const ScreenEvent& e : history.screen) {
      // The box has to come from the listener, name the lost port and follow the end within the
      // bound. One from the window's thread answers a click and does not count as telling of the
      // loss.
      if (e.what == Seen::Box && !e.fromWindowThread && BoxPort(e.text) == c.port && e.seq > c.endSeq &&
          e.ms <= c.endMs + bounds.lossToldMs) {
        told = &e;
        break;
      }
    }
    if (!told) {
      violations.push_back({"C5", c.endMs, "the line of " + Com(c.port) + " was dropped without a word"});
      continue;
    }
    // Told once: nothing more for that line until the operator connects again (the new
    // connection's listener may speak before the screen shows it connected).
    const auto again = std::find_if(history.clicks.begin(), history.clicks.end(), [&](const Click& k) {
      return k.button == Button::Connect && k.takenMs >= 0 && k.seq > told->seq;
    });
    // With no further Connect click the silence must last to the end of the history.
    const uint64_t until = again == history.clicks.end() ? UINT64_MAX : again->seq;
    for (const ScreenEvent& e : history.screen) {
      if (e.what == Seen::Box && !e.fromWindowThread && e.seq > told->seq && e.seq < until && BoxPort(e.text) == c.port) {
        violations.push_back({"C5", e.ms, "another box for the lost line of " + Com(c.port) + ": " + BoxOperation(e.text)});
      }
    }
  }
  return violations;
}

// Covers how the window responds: clicks are taken in time, buttons and port list fit the
// connection shown, the listener runs exactly while connected, and closing finishes within its
// bounds.
std::vector<Violation> CheckControls(const SessionHistory& history, const Bounds& bounds) {
  std::vector<Violation> violations;
  for (const Click& c : history.clicks) {
    if (c.takenMs >= 0 && c.takenMs - c.postedMs > bounds.clickBoundMs) {
      violations.push_back({"C6", c.postedMs, "a click was taken only after " + Ms(c.takenMs - c.postedMs)});
    }
    // Excuses a click that the end of the run overtook. With a bound of 500 and the run ending at
    // 10000, a click posted at 9600 could still have been taken in time, so its loss is no
    // violation; one posted at 9400 had its full time.
    const bool runGoneFirst = history.runEndedMs >= 0 && c.postedMs + bounds.clickBoundMs >= history.runEndedMs;
    if (c.takenMs < 0 && !runGoneFirst) violations.push_back({"C6", c.postedMs, "a click was never taken"});
  }
  const std::vector<Connection> connections = Connections(history);
  for (const ScreenEvent& e : history.screen) {
    if (e.what != Seen::Controls) continue;
    const Connection* c = ConnectionAt(connections, e.seq);
    const int disabled = static_cast<int>(std::count(std::begin(e.deviceButtons), std::end(e.deviceButtons), false));
    // While connected the port list must be locked. One device button may be disabled during a
    // command, none otherwise.
    if (c && (e.portListEnabled || disabled > (e.commandRunning ? 1 : 0))) {
      violations.push_back({"C6", e.ms, "connected to " + Com(c->port) + ", yet the port list is " +
                                            (e.portListEnabled ? "enabled" : "disabled") + " and " +
                                            std::to_string(disabled) + " device buttons are disabled"});
    }
    // Disconnected is the exact opposite: the list is free and all four device buttons are off.
    if (!c && (!e.portListEnabled || disabled != 4)) {
      violations.push_back({"C6", e.ms, "disconnected, yet " + std::to_string(4 - disabled) +
                                            " device buttons are enabled or the port list is disabled"});
    }
    // Since when the screen has shown what it shows now.
    int64_t since = 0;
    // Takes the last connection change before this sample; the early break needs the events in seq
    // order. Before the first change `since` stays 0, the start of the history's time.
    for (const ScreenEvent& k : history.screen) {
      if (k.seq >= e.seq) break;
      if (k.what == Seen::Connection) since = k.ms;
    }
    // The listener starts and stops a little after the screen changes, so a mismatch counts only
    // once the state has lasted that long.
    const bool settled = e.ms - since >= bounds.listenerFollowsMs;
    // An open box can hold up the thread that would start or stop the listener, so the samples
    // around it are left out.
    const bool boxUp = AnyBoxWithin(history, e.ms - bounds.listenerFollowsMs, e.ms);
    // A listener that was stuck in a driver call a moment ago is still finishing with it.
    const bool stuck = CallStuckNear(history, e.ms - bounds.listenerFollowsMs / 2, bounds.listenerFollowsMs / 2);
    if (settled && !boxUp && !stuck && e.listening != (c != nullptr)) {
      violations.push_back({"C6", e.ms, std::string(c ? "connected, yet no listener runs" : "disconnected, yet a listener runs") +
                                            " (since " + Ms(since) + ")"});
    }
  }
  if (history.closePostedMs >= 0) {
    // Covers a run that never ended as well as one that ended late. The teardown is judged only
    // when this was met, as it is timed from the end of the run.
    if (history.runEndedMs < 0 || history.runEndedMs - history.closePostedMs > bounds.closeBoundMs) {
      violations.push_back({"C6", history.closePostedMs, "the close did not end the dialog within its bound"});
    } else if (history.dialogGoneMs < 0 || history.dialogGoneMs - history.runEndedMs > bounds.teardownBoundMs) {
      violations.push_back({"C6", history.runEndedMs, "the dialog and its port were not gone within their bound"});
    }
  }
  return violations;
}

// Compares each count with the baseline plus an allowance for driver calls stuck at that moment.
// With 4 threads at the start, 2 stuck calls and 1 thread allowed for each, 6 pass and 7 are
// reported. The allowance goes away when the calls return, so threads or handles that stay behind
// afterwards show up.
std::vector<Violation> CheckResources(const SessionHistory& history, const Bounds& bounds) {
  std::vector<Violation> violations;
  const ResourceCount& base = history.baseline;
  for (const ResourceCount& r : history.resources) {
    const int threads = base.threads + r.stuck * bounds.threadsPerStuck;
    const int handles = base.handles + r.stuck * bounds.handlesPerStuck + bounds.handleSlack;
    std::string what;
    if (r.threads > threads) what += std::to_string(r.threads) + " threads (at most " + std::to_string(threads) + ") ";
    if (r.handles > handles) what += std::to_string(r.handles) + " handles (at most " + std::to_string(handles) + ") ";
    // Negative counts mean that the number is not available, and the comparison is skipped.
    if (r.systemThreads >= 0 && base.systemThreads >= 0 &&
        r.systemThreads > base.systemThreads + r.stuck * bounds.threadsPerStuck + bounds.systemThreadSlack) {
      what += std::to_string(r.systemThreads) + " system threads (baseline " + std::to_string(base.systemThreads) + ") ";
    }
    // One violation for each sample, with all the limits it broke in a single text.
    if (!what.empty()) violations.push_back({"C7", r.ms, what + r.when + ", " + std::to_string(r.stuck) + " stuck"});
  }
  return violations;
}

std::vector<Violation> CheckSession(const SessionHistory& history, const Bounds& bounds) {
  std::vector<Violation> all;
  // Calls each check through one pointer type, so a new check needs the same signature and a place
  // in this list. The result is grouped by check and not sorted by time, and a violation in one
  // check does not keep the next from running.
  for (auto check : {CheckFramesFollowClicks, CheckNoFrameAfterFailure, CheckDoneFramesReachLine,
                     CheckPanelFromConnection, CheckBoxes, CheckControls, CheckResources}) {
    for (Violation& v : check(history, bounds)) all.push_back(std::move(v));
  }
  return all;
}

}  // namespace quorvel::session
