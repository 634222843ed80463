# Sourced by the benchmark scripts: builds, starts the prefix's server (with the pty preload
# library) for the run, and runs a Windows benchmark executable with the clock offset it needs.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$QUORVEL_ROOT/scripts/build.sh" >/dev/null
"$QUORVEL_ROOT/scripts/wine-server.sh" start null
trap '"$QUORVEL_ROOT/scripts/wine-server.sh" stop' EXIT

# run_bench <exe> <com>: the module stamps CLOCK_MONOTONIC, Wine's QueryPerformanceCounter
# reads CLOCK_MONOTONIC_RAW; the benchmark gets their difference. Bounded, as every Wine call of
# the scripts: a benchmark that hangs is stopped and named.
BENCH_WAIT_S="${BENCH_WAIT_S:-900}"
run_bench() {
  local offset_ms
  offset_ms="$(python3 -c 'import time; m=time.clock_gettime(time.CLOCK_MONOTONIC); r=time.clock_gettime(time.CLOCK_MONOTONIC_RAW); print(f"{(m-r)*1000:.3f}")')"
  echo "clock    CLOCK_MONOTONIC - CLOCK_MONOTONIC_RAW = $offset_ms ms"
  bounded "$BENCH_WAIT_S" "bench: ${1##*/}" \
    "$QUORVEL_ROOT/scripts/wine-run.sh" "$1" --com "$2" --mono-minus-raw-ms "$offset_ms"
}
