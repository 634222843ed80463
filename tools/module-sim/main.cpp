// quorvel-module-sim: plays the blood-pressure measuring module on a pseudo-terminal that the
// Wine prefix reaches as COMn. Usage and log format: see UsageText() in Options.cpp (--help).
//
// Log lines, flushed at once:  <ms> <kind> <HEX BYTES> [label]
//   0 ready COM3 /dev/pts/5
//   12 rx FF CD 03 A3 A0 START
//   13 tx FF CD 05 59 54 00 00 PRESSURE 0
//   8020 tx FF CD 08 6D 55 00 78 00 50 48 RESULT 120 80 72 0
// kinds: ready, rx (START/STOP/SLEEP/WAKE/UNKNOWN), rx-bad, tx (PRESSURE v / RESULT s d p a /
// ERROR c), noise, replay (recorded bytes played with --replay). Exit status 0 clean end,
// 1 set-up failure or port taken, 2 bad input (a malformed recording too).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ModuleState.h"
#include "Options.h"
#include "PortLink.h"
#include "ReplayModule.h"
#include "SimLoop.h"

namespace {

std::string ExecutablePath(const char* argv0) {
  char buffer[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string(argv0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorvel::sim;
  using namespace quorvel::ports;
  const ParseOutcome parsed = ParseOptions(std::vector<std::string>(argv, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "quorvel-module-sim: %s\n(see --help)\n", parsed.error.c_str());
    return 2;
  }
  if (parsed.options->help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  const SimOptions& options = *parsed.options;
  std::unique_ptr<CModuleBehaviour> module;
  if (options.replayPath.empty()) {
    module = std::make_unique<CModule>(ConfigFrom(options));
  } else {
    std::string error;
    std::optional<ReplayScript> script = LoadReplayScript(options.replayPath, error);
    if (!script) {
      std::fprintf(stderr, "quorvel-module-sim: %s\n", error.c_str());
      return 2;
    }
    module = std::make_unique<CReplayModule>(std::move(*script), options.speed);
  }
  const std::string serialDir =
      ResolveSerialDir(options.serialDir, std::getenv("QUORVEL_SERIAL_DIR"), ExecutablePath(argv[0]));
  return RunSimulator(options, serialDir, std::move(module));
}
