/*
 * Turns stop signals into a flag for loops to poll, and supplies their clock.
 */
#include "Process.h"

#include <csignal>
#include <ctime>

namespace quorvel::ports {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int) { g_stopRequested = 1; }

}  // namespace

void InstallStopHandlers() {
  // Zeroed flags leave SA_RESTART off, so a signal interrupts a waiting poll and its loop soon
  // checks the flag.
  struct sigaction stop {};
  stop.sa_handler = RequestStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() { return g_stopRequested != 0; }

int64_t MonotonicMs() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace quorvel::ports
