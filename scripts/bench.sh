#!/usr/bin/env bash
# The benchmarks: figures printed, nothing asserted.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: bench.sh serial [COM] | bench.sh app [--32] [COM]
  serial [COM, default 9]   the port listener against the simulated module, under Wine with the
                            pty preload library: idle and streaming CPU, received bytes per second
                            in flood mode, frames lost, latency from the module's write to the
                            window's handling
  app [--32] [COM, default 8]
                            the main dialog in-process against the simulated module: time from a
                            result frame's last byte on the line to its verdict in the report pane,
                            CPU while connected and idle, while the module streams and during a
                            start's wait for a silent module, peak memory; then what 100
                            connect/disconnect cycles leave behind (threads as Linux counts them,
                            CPU before and after) beside a dialog that never connected.
                            --32: the 32-bit program's build, through Wine's 32-bit half
Builds first; each run is bounded (BENCH_WAIT_S, 900 s by default).
USAGE
}
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
front_options "$@"

bin="$QUORVEL_WIN_BIN"
case "${1:-}" in
  serial) exe=tests/win/serial/serial_bench.exe com="${2:-9}" ;;
  app)
    if [ "${2:-}" = --32 ]; then bin="$QUORVEL_WIN32_BIN"; shift; fi
    exe=tests/win/app/app_bench.exe com="${2:-8}" ;;
  *) front_usage_error "which benchmark: serial or app" ;;
esac
is_com_number "$com" || front_usage_error "$com is no port number from $QUORVEL_FIRST_COM to $QUORVEL_LAST_COM"

front_build all >/dev/null
front_server null
# The module stamps CLOCK_MONOTONIC, Wine's QueryPerformanceCounter reads CLOCK_MONOTONIC_RAW:
# the benchmark gets their difference.
offset_ms="$(python3 -c 'import time; m=time.clock_gettime(time.CLOCK_MONOTONIC); r=time.clock_gettime(time.CLOCK_MONOTONIC_RAW); print(f"{(m-r)*1000:.3f}")')"
echo "clock    CLOCK_MONOTONIC - CLOCK_MONOTONIC_RAW = $offset_ms ms"
bounded "${BENCH_WAIT_S:-900}" "bench.sh: ${exe##*/}" \
  "$QUORVEL_ROOT/scripts/wine-run.sh" "$bin/$exe" --com "$com" --mono-minus-raw-ms "$offset_ms"
