#!/usr/bin/env bash
# Serial benchmark: the port listener against the simulated module, under Wine with the pty
# preload library. Prints idle and streaming CPU, received bytes per second in flood mode,
# frames lost and latency from the module's write to the window's handling.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$QUORVEL_ROOT/scripts/build.sh" >/dev/null
"$QUORVEL_ROOT/scripts/wine-server.sh" start null
trap '"$QUORVEL_ROOT/scripts/wine-server.sh" stop' EXIT

# Wine's QueryPerformanceCounter reads CLOCK_MONOTONIC_RAW; the module stamps CLOCK_MONOTONIC.
offset_ms="$(python3 -c 'import time; m=time.clock_gettime(time.CLOCK_MONOTONIC); r=time.clock_gettime(time.CLOCK_MONOTONIC_RAW); print(f"{(m-r)*1000:.3f}")')"
raw_ms="$(python3 -c 'import time; print(f"{time.clock_gettime(time.CLOCK_MONOTONIC_RAW)*1000:.1f}")')"
echo "clock    CLOCK_MONOTONIC - CLOCK_MONOTONIC_RAW = $offset_ms ms; CLOCK_MONOTONIC_RAW before start $raw_ms ms"
"$QUORVEL_ROOT/scripts/wine-run.sh" "$QUORVEL_WIN_BIN/tests/win/serial/serial_bench.exe" \
  --com "${1:-9}" --mono-minus-raw-ms "$offset_ms"
