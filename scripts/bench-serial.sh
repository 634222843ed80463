#!/usr/bin/env bash
# Serial benchmark: the port listener against the simulated module, under Wine with the pty
# preload library. Prints idle and streaming CPU, received bytes per second in flood mode,
# frames lost and latency from the module's write to the window's handling.
#   scripts/bench-serial.sh [COM number, default 9]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench-common.sh"
run_bench "$QUORVEL_WIN_BIN/tests/win/serial/serial_bench.exe" "${1:-9}"
