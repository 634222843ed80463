#!/usr/bin/env bash
# Whole-program benchmark: the main dialog in-process under Wine (with the pty preload
# library) against the simulated module. Prints the time from a result frame's last byte on
# the line to its verdict in the report pane, CPU while connected and idle, while the module
# streams and during a start's wait for a silent module, and peak memory.
#   scripts/bench-app.sh [COM number, default 8]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$QUORVEL_ROOT/scripts/build.sh" >/dev/null
"$QUORVEL_ROOT/scripts/wine-server.sh" start null
trap '"$QUORVEL_ROOT/scripts/wine-server.sh" stop' EXIT

# Wine's QueryPerformanceCounter reads CLOCK_MONOTONIC_RAW; the module stamps CLOCK_MONOTONIC.
offset_ms="$(python3 -c 'import time; m=time.clock_gettime(time.CLOCK_MONOTONIC); r=time.clock_gettime(time.CLOCK_MONOTONIC_RAW); print(f"{(m-r)*1000:.3f}")')"
echo "clock    CLOCK_MONOTONIC - CLOCK_MONOTONIC_RAW = $offset_ms ms"
"$QUORVEL_ROOT/scripts/wine-run.sh" "$QUORVEL_WIN_BIN/tests/win/app/app_bench.exe" \
  --com "${1:-8}" --mono-minus-raw-ms "$offset_ms"
