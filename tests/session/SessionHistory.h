// One operator session as it can be observed from outside the program: what the operator
// clicked, what the screen showed (report pane, connection, panel, boxes, controls) and what
// crossed the line (the simulated modules' logs). The session player records it; the checkers
// (SessionCheckers.h) judge it without asking the program anything. Portable: no platform
// header, so the checkers are tested natively on hand-made histories.
//
// Times are milliseconds on one clock. Events of the program's side carry a sequence number
// besides, which orders them exactly where two fall in the same millisecond.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::session {

enum class Button { Connect, Start, Stop, Sleep, Wake, Close };

struct Click {
  int64_t postedMs = 0;  // when the operator clicked
  int64_t takenMs = -1;  // when the window took the click; -1: it never did
  uint64_t seq = 0;      // of the take
  Button button = Button::Connect;
};

// The report pane's texts as the checkers tell them apart.
enum class Pane { Connected, Waiting, OpenFailed, NoResponse, Stopped, Sleeping, Awake, Verdict, Error, Other };

// A result as the panel shows it (or as the module sent it).
struct Reading {
  int systolic = 0;
  int diastolic = 0;
  int pulse = 0;
  int arrhythmia = 0;
  bool operator==(const Reading& other) const {
    return systolic == other.systolic && diastolic == other.diastolic && pulse == other.pulse &&
           arrhythmia == other.arrhythmia;
  }
};

enum class Seen {
  Pane,        // the report pane was set: pane, reading (Verdict), text (Error: the error's text)
  Connection,  // the connect button turned to "disconnect" (connected, port) or back
  Pressure,    // the panel's live pressure changed to `pressure`
  Box,         // a failure box came up: text, port named, shown by the window's thread or not
  AppBox,      // one of the application's own message boxes: text
  Controls,    // a look at the controls (see the fields below)
};

struct ScreenEvent {
  int64_t ms = 0;
  uint64_t seq = 0;
  Seen what = Seen::Pane;
  Pane pane = Pane::Other;
  Reading reading;
  std::string text;
  bool connected = false;
  unsigned port = 0;
  int pressure = 0;
  bool fromWindowThread = true;
  int64_t untilMs = INT64_MAX;  // Box: when it was dismissed
  int stuckCalls = 0;           // Controls: driver calls known not to have returned yet
  // Controls: the four device buttons (start, stop, sleep, wake) enabled, the port list
  // enabled, a command running, a listener running.
  bool deviceButtons[4] = {};
  bool portListEnabled = false;
  bool commandRunning = false;
  bool listening = false;
};

// A frame on the line as a module logged it: written by the program (toModule: "START",
// "STOP", "SLEEP", "WAKE", or "garbled") or sent by the module ("PRESSURE p",
// "RESULT s d p a", "ERROR c").
struct LineFrame {
  int64_t ms = 0;
  unsigned port = 0;
  bool toModule = false;
  std::string label;
};

// Threads and handles of the process, counted when nothing should be running but the dialog
// (after a disconnect and at the end); `stuck`: listeners known to be inside a driver call
// that has not returned, each of which keeps its thread.
struct ResourceCount {
  int64_t ms = 0;
  std::string when;
  int threads = 0;
  int systemThreads = -1;  // as the operating system counts them; -1 where unknown
  int handles = 0;
  int stuck = 0;
};

struct SessionHistory {
  std::vector<Click> clicks;
  std::vector<ScreenEvent> screen;
  std::vector<LineFrame> line;
  ResourceCount baseline;
  std::vector<ResourceCount> resources;
  int64_t closePostedMs = -1;   // the operator closed the window
  int64_t runEndedMs = -1;      // the dialog's modal run returned
  int64_t dialogGoneMs = -1;    // the dialog and its port were destroyed
};

}  // namespace quorvel::session
