#!/usr/bin/env bash
# Whole-program benchmark: the main dialog in-process under Wine (with the pty preload
# library) against the simulated module. Prints the time from a result frame's last byte on
# the line to its verdict in the report pane, CPU while connected and idle, while the module
# streams and during a start's wait for a silent module, and peak memory; then what 100
# connect/disconnect cycles leave behind: the process's threads (as Linux counts them) before and
# after, CPU connected and idle before and after, and CPU disconnected after, beside a dialog
# that never connected.
#   scripts/bench-app.sh [--32] [COM number, default 8]
# --32: the 32-bit program's build, through Wine's 32-bit half.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/bench-common.sh"
bin="$QUORVEL_WIN_BIN"
if [ "${1:-}" = --32 ]; then
  bin="$QUORVEL_WIN32_BIN"
  shift
fi
run_bench "$bin/tests/win/app/app_bench.exe" "${1:-8}"
