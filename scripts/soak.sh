#!/usr/bin/env bash
# Whole operator sessions played at random for as long as asked, against the real dialog, the
# simulated modules and the driver's faults, each judged by the session checkers.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: soak.sh --minutes N [--seed S] [--steps K] [--favour STEP]... [--shrink] [--32]
  --minutes N    play sessions, one seed after the other, for N minutes (a session in progress
                 is finished: about half a minute more at most)
  --seed S       the first seed (default 1); each session takes the next
  --steps K      steps per session (default 40)
  --favour STEP  one kind of step five times likelier, to hunt for a fault that needs it
                 (connect, start, stop, sleep, wake, repeat, open-list, restart-module, hold-port,
                 fail-once, miss-probe, hang, hang-forever, unplug)
  --shrink       a failed session is played again with steps left out while the same checker
                 still fires, and the shortest such list of steps printed
  --32           the 32-bit program's build, through Wine's 32-bit half
Prints each session (the steps, screen, clicks and line of every failed one), the violations by
checker, the seeds that failed and steps per minute; its last line:
"N sessions, N steps, N violations". Exit status 0 only without a violation. Builds first; uses
COM5..COM8 of the project's prefix, so no Windows-side test may run meanwhile.
USAGE
}
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
front_options "$@"

bin="$QUORVEL_WIN_BIN"
tree=all
minutes=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --32) bin="$QUORVEL_WIN32_BIN"; tree=all ;;
    --shrink) args+=("$1") ;;
    --minutes|--seed|--steps|--favour)
      [ $# -ge 2 ] || front_usage_error "$1 needs a value"
      [ "$1" = --minutes ] && minutes="$2"
      args+=("$1" "$2"); shift ;;
    *) front_usage_error "unknown argument $1" ;;
  esac
  shift
done
[[ "$minutes" =~ ^[0-9]+([.][0-9]+)?$ ]] || front_usage_error "--minutes needs a number"

front_build "$tree" >/dev/null
exe="$bin/tests/win/session/session_soak.exe"
front_needs "$exe"
front_server null
# The modules stamp CLOCK_MONOTONIC, Wine's QueryPerformanceCounter reads CLOCK_MONOTONIC_RAW.
offset_ms="$(python3 -c 'import time; m=time.clock_gettime(time.CLOCK_MONOTONIC); r=time.clock_gettime(time.CLOCK_MONOTONIC_RAW); print(f"{(m-r)*1000:.3f}")')"
# Bounded: the minutes asked for, the session in progress, and the start-up.
wait_s="$(python3 -c "import math; print(math.ceil(float('$minutes') * 60) + 300)")"
bounded "$wait_s" "soak.sh: session_soak" \
  "$QUORVEL_ROOT/scripts/wine-run.sh" "$exe" "${args[@]}" --mono-minus-raw-ms "$offset_ms"
