// Properties every operator session must have, judged from its history alone
// (SessionHistory.h): the clicks, the screen and the line. Each checker is a pure function
// returning the violations it finds, each with the time it happened and what broke.
//
//   C1 every command frame on the line follows one accepted click of that command, in click
//      order, at most once (a start twice: it tries again once);
//   C2 no frame reaches the line after the screen said its command was refused or unanswered;
//   C3 a command the screen called done reaches the line within the write bound, or the
//      operator is told (a failure box, a lost line); a listener held inside a driver call that
//      has not returned can do neither, and is excepted (and counted, as for C7);
//   C4 the panel and the pane show only what came on the connection the screen shows, and
//      every whole result or error report the module sent on it, in order;
//   C5 every failure box names the port of the connection it belongs to; a lost line is always
//      told, with one box; nothing more is shown for a line once its loss was told, nor once
//      the dialog has gone;
//   C6 the controls agree with the connection; every click is taken within its bound; the
//      close ends the dialog within its bound;
//   C7 threads and handles come back to their baseline after each disconnect and at the end
//      (stuck listeners excepted, and counted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SessionHistory.h"

namespace quorvel::session {

struct Violation {
  std::string checker;  // "C1" .. "C7"
  int64_t ms = 0;
  std::string what;
};

// The bounds the checkers hold the program to.
struct Bounds {
  // The program's and the modules' clocks are read by different processes: two events closer
  // than this are not ordered by their times.
  int64_t clockSlackMs = 25;
  // A start waits twice for its acknowledgement (1 s each, with a grace); events of its
  // handling come within this of its click.
  int64_t startHandlingMs = 2600;
  // A command frame the screen called done is on the line within this (the write's own bound
  // is 7 s).
  int64_t writeBoundMs = 7500;
  // A click is taken by the window within this: longer, and the window was frozen.
  int64_t clickBoundMs = 500;
  // The modal run ends within this of the close; the dialog and its port are gone within
  // closeBoundMs + this.
  int64_t closeBoundMs = 1000;
  int64_t teardownBoundMs = 4000;
  // A lost line's box comes within this of the dialog's disconnect.
  int64_t lossToldMs = 3000;
  // A box for a connection may come this long after it ended (a failure being handled as the
  // operator disconnected; a write's failure up to writeBoundMs), or this long before it began
  // (a setting that could not be made).
  int64_t boxAfterEndMs = 3000;
  int64_t boxBeforeBeginMs = 3000;
  // A listener follows its connection within this.
  int64_t listenerFollowsMs = 2000;
  // A report the module sent must be shown when it was sent at least reportMarginMs after the
  // connection began and reportTailMs before it ended, and no write (which purges what was
  // received) came within reportMarginMs of it, and no failure box within reportBoxMs.
  int64_t reportMarginMs = 300;
  int64_t reportTailMs = 1500;
  int64_t reportBoxMs = 2000;
  // Threads and handles the process may hold beyond its baseline per stuck listener, and
  // handles beyond it at any count (the system's own come and go).
  int threadsPerStuck = 1;
  int handlesPerStuck = 8;
  int handleSlack = 12;
  int systemThreadSlack = 2;
};

std::vector<Violation> CheckFramesFollowClicks(const SessionHistory& history, const Bounds& bounds = {});
std::vector<Violation> CheckNoFrameAfterFailure(const SessionHistory& history, const Bounds& bounds = {});
std::vector<Violation> CheckDoneFramesReachLine(const SessionHistory& history, const Bounds& bounds = {});
std::vector<Violation> CheckPanelFromConnection(const SessionHistory& history, const Bounds& bounds = {});
std::vector<Violation> CheckBoxes(const SessionHistory& history, const Bounds& bounds = {});
std::vector<Violation> CheckControls(const SessionHistory& history, const Bounds& bounds = {});
std::vector<Violation> CheckResources(const SessionHistory& history, const Bounds& bounds = {});

// Every checker, C1 to C7.
std::vector<Violation> CheckSession(const SessionHistory& history, const Bounds& bounds = {});

// What the history's readers share, exposed for the tests of the checkers.
// A connection as the screen showed it: from the connect button's turn to "disconnect" until
// it turned back (or the end of the session); `byOperator`: the operator's click ended it (or
// the close), else the program did (a lost line).
struct Connection {
  unsigned port = 0;
  int64_t beginMs = 0;
  uint64_t beginSeq = 0;
  int64_t endMs = INT64_MAX;
  uint64_t endSeq = UINT64_MAX;
  bool byOperator = true;
};
std::vector<Connection> Connections(const SessionHistory& history);

// "WARNING:  <operation> Failed with the following error: ...Port: <n>": the operation and
// the port a failure box names (empty and 0 where it names none).
std::string BoxOperation(const std::string& text);
unsigned BoxPort(const std::string& text);

}  // namespace quorvel::session
