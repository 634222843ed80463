// What the long-running tools (the simulated module, the tap) need of their own process: a stop
// request by SIGINT or SIGTERM seen at their next check, and a millisecond clock.
#pragma once

#include <cstdint>

namespace quorvel::ports {

// SIGINT and SIGTERM ask for a stop (see StopRequested); SIGPIPE is ignored, so a write to a
// line whose other side has gone fails instead of ending the process.
void InstallStopHandlers();
bool StopRequested();

// CLOCK_MONOTONIC in milliseconds.
int64_t MonotonicMs();

}  // namespace quorvel::ports
