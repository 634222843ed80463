// Plays operator sessions one after the other for a given time, each from the next seed, and
// counts: sessions, steps, violations by checker, the seeds that failed. A failed session is
// printed whole (its steps, screen, clicks and line) and, with --shrink, played again with
// steps left out while the same checker still fires, down to a short history.
//
//   session_soak --minutes N [--seed S] [--steps K] [--favour STEP]... [--shrink]
//                [--mono-minus-raw-ms X]
//
// --favour makes one kind of step (as the steps are printed: fail-once, miss-probe, hang, ...)
// five times likelier, to hunt for a fault that needs it.
// Its last line: "N sessions, N steps, N violations". Exit code 0 only with no violation.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "SessionPlayer.h"
#include "WinSupport.h"

using namespace quorvel::winsupport;

namespace {

struct SoakOptions {
  double minutes = 1.0;
  uint32_t seed = 1;
  int steps = 40;
  bool shrink = false;
  double monoMinusRawMs = 0.0;
  bool clockGiven = false;
  std::vector<StepKind> favoured;
};

bool ParseArgs(int argc, char** argv, SoakOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--shrink") {
      o.shrink = true;
    } else if (arg == "--minutes" && value) {
      o.minutes = std::atof(argv[++i]);
    } else if (arg == "--seed" && value) {
      o.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--steps" && value) {
      o.steps = std::atoi(argv[++i]);
    } else if (arg == "--favour" && value && StepKindNamed(value) != StepKind::Count) {
      o.favoured.push_back(StepKindNamed(argv[++i]));
    } else if (arg == "--mono-minus-raw-ms" && value) {
      o.monoMinusRawMs = std::atof(argv[++i]);
      o.clockGiven = true;
    } else {
      std::fprintf(stderr, "session_soak: unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  return o.minutes > 0 && o.steps > 0;
}

bool Fires(const PlayResult& result, const std::string& checker) {
  for (const auto& v : result.violations) {
    if (v.checker == checker) return true;
  }
  return false;
}

// Leaves out ever smaller runs of steps while `checker` still fires; a bounded number of plays.
std::vector<Step> Shrink(const PlayOptions& failed, const std::string& checker) {
  std::vector<Step> steps = failed.script.empty() ? GenerateSteps(failed.seed, failed.steps, failed.favoured) : failed.script;
  constexpr int MAX_PLAYS = 16;
  int plays = 0;
  for (std::size_t chunk = steps.size() / 2; chunk >= 1 && plays < MAX_PLAYS; chunk /= 2) {
    for (std::size_t at = 0; at + chunk <= steps.size() && plays < MAX_PLAYS;) {
      std::vector<Step> fewer(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(at));
      fewer.insert(fewer.end(), steps.begin() + static_cast<std::ptrdiff_t>(at + chunk), steps.end());
      PlayOptions again = failed;
      again.script = fewer;
      ++plays;
      if (!fewer.empty() && Fires(PlaySession(again), checker)) {
        steps = fewer;
        std::printf("  shrunk to %zu steps\n", steps.size());
        std::fflush(stdout);
      } else {
        at += chunk;
      }
    }
  }
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  SoakOptions o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr, "usage: session_soak --minutes N [--seed S] [--steps K] [--favour STEP]... [--shrink] [--mono-minus-raw-ms X]\n");
    return 2;
  }
  const double offset = o.clockGiven ? o.monoMinusRawMs : ReadMonoMinusRawMs();
  const ULONGLONG began = GetTickCount64();
  const ULONGLONG until = began + static_cast<ULONGLONG>(o.minutes * 60000.0);
  int sessions = 0;
  long steps = 0;
  long violations = 0;
  std::map<std::string, int> byChecker;
  std::vector<uint32_t> failedSeeds;
  for (uint32_t seed = o.seed; GetTickCount64() < until; ++seed) {
    PlayOptions play;
    play.seed = seed;
    play.steps = o.steps;
    play.monoMinusRawMs = offset;
    play.favoured = o.favoured;
    const PlayResult result = PlaySession(play);
    ++sessions;
    steps += result.stepsRun;
    violations += static_cast<long>(result.violations.size());
    for (const auto& v : result.violations) ++byChecker[v.checker];
    std::printf("session %d seed %u: %d steps, %zu violations%s%s\n", sessions, seed, result.stepsRun,
                result.violations.size(), result.failure.empty() ? "" : ", not played: ", result.failure.c_str());
    if (!result.failure.empty()) {
      // The world around the program is broken (a port still taken by a module of an earlier
      // run): no further session would be played either.
      std::printf("session_soak: stopped, a session could not be played\n");
      violations += 1;
      break;
    }
    if (!result.violations.empty()) {
      failedSeeds.push_back(seed);
      std::printf("%s", DescribeResult(play, result).c_str());
      if (o.shrink) {
        const std::vector<Step> shortest = Shrink(play, result.violations.front().checker);
        std::printf("  %s still fires with these %zu steps:\n", result.violations.front().checker.c_str(), shortest.size());
        for (const Step& s : shortest) std::printf("    %s\n", FormatStep(s).c_str());
      }
    }
    std::fflush(stdout);
  }
  const double minutes = static_cast<double>(GetTickCount64() - began) / 60000.0;
  std::printf("violations by checker:");
  for (const char* c : {"C1", "C2", "C3", "C4", "C5", "C6", "C7"}) std::printf(" %s %d", c, byChecker[c]);
  std::printf("\nfailed seeds:");
  for (uint32_t s : failedSeeds) std::printf(" %u", s);
  std::printf("\n%.1f minutes, %.0f steps per minute\n", minutes, minutes > 0 ? static_cast<double>(steps) / minutes : 0.0);
  std::printf("%d sessions, %ld steps, %ld violations\n", sessions, steps, violations);
  return violations == 0 ? 0 : 1;
}
