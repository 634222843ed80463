// Whole operator sessions played at random against the real dialog in its modal run, the
// simulated modules and faults of the driver, then judged by the session checkers
// (tests/session/SessionCheckers.h).
//
// A seed fixes the steps: the operator's clicks (connect to the right port, another module's,
// a port held by another program, one that went away; disconnect; the four commands; a click
// repeated; the port list opened; the window closed at the end), the modules' behaviours
// (answering, silent, slow, noisy, error reports, measurements of random length) and the
// driver's faults (a call that fails once while the device still answers, probes missed now
// and then, a call that hangs and returns later with success or an error, one that does not
// return before the session ends, a pulled adapter with its family's code, a re-plugged one
// refusing opens for a moment), with random waits between. Steps that cannot be taken when
// their turn comes (a click on a disabled button) do nothing, as for the operator, so a seed
// plays the same steps again; how long each failure box stays up is drawn from the seed too.
//
// The operator acts from a thread of its own, so a window that does not take a click is seen
// as such; what the screen showed is recorded on the window's thread as it happens (hooks on
// the report pane and the connect button, a look at the panel and controls every 10 ms), the
// boxes as they come up, the line from the modules' logs. Every wait is bounded.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SessionCheckers.h"
#include "SessionHistory.h"

namespace quorvel::winsupport {

enum class StepKind {
  Connect,        // a: 0 the first module's port, 1 the second's, 2 the held port, 3 an absent one
  Start,
  Stop,
  Sleep,
  Wake,
  Repeat,         // the last click again, a: ms after it
  OpenList,
  RestartModule,  // a: which module (0, 1), b: behaviour
  HoldPort,       // another program takes the third port, or lets it go
  FailOnce,       // a: which call, b: which code
  MissProbe,      // the next status probe of the device fails (its retry answers)
  Hang,           // a: which call, b: ms, c: 0 returns success, else an error
  HangForever,    // a: which call; returns only when the session ends
  Unplug,         // a: driver family, b: the pending wait ends (1) or not; c: re-plugged opens refused ms
  Count
};

struct Step {
  StepKind kind = StepKind::Start;
  int a = 0;
  int b = 0;
  int c = 0;
  DWORD waitAfterMs = 0;
};

// `favoured`: step kinds made five times likelier (a fault hunted for).
std::vector<Step> GenerateSteps(uint32_t seed, int count, const std::vector<StepKind>& favoured = {});
// The kind a step's name (as FormatStep writes it) names; Count when none.
StepKind StepKindNamed(const std::string& name);
std::string FormatStep(const Step& step);

struct PlayResult {
  session::SessionHistory history;
  std::vector<session::Violation> violations;
  std::vector<std::string> log;  // each step and what it did, with its time
  int stepsRun = 0;
  std::string failure;  // the player itself could not run the session (a module did not start)
};

struct PlayOptions {
  uint32_t seed = 1;
  int steps = 40;
  // Ports: the two modules', the one another program holds, one never attached.
  unsigned comA = 5;
  unsigned comB = 6;
  unsigned comHeld = 7;
  unsigned comAbsent = 8;
  double monoMinusRawMs = 0.0;  // the modules' clock minus this process's
  std::vector<Step> script;     // when not empty, played instead of the seed's steps
  std::vector<StepKind> favoured;
};

// Plays one session on the calling thread (which becomes the dialog's) and judges it.
PlayResult PlaySession(const PlayOptions& options);

// The modules' clock (CLOCK_MONOTONIC) minus this process's (QueryPerformanceCounter), read
// from Unix; 0 when it cannot be read.
double ReadMonoMinusRawMs();

// The history, violations and log as text, for a failure report.
std::string DescribeResult(const PlayOptions& options, const PlayResult& result);

}  // namespace quorvel::winsupport
