#!/usr/bin/env bash
# Runs the program in the project's Wine prefix against the simulated module on COM3
# (or a real device). Installs what is missing and builds first.
#
#   run.sh [--com N] [--device /dev/ttyUSB0] [-- extra simulator options]
#
# With a display (DISPLAY set) the window opens for the operator; closing it ends the simulator.
# Without one, Xvfb is started, one whole measurement is driven (connect, start, result), the
# connected, measuring and result views are saved under build/screenshots/ and the verdict is
# printed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

com=3
device=""
sim_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --com) com="$2"; shift 2 ;;
    --device) device="$2"; shift 2 ;;
    --) shift; sim_args=("$@"); break ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

"$QUORVEL_ROOT/scripts/setup.sh"
"$QUORVEL_ROOT/scripts/build.sh"

run_dir="$QUORVEL_BUILD/run"
shots="$QUORVEL_BUILD/screenshots"
mkdir -p "$run_dir" "$shots"
pids=()
xvfb_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$device" ]; then "$QUORVEL_HOST_BIN/quorvel-port-link" detach --com "$com" || true; fi
  "$QUORVEL_ROOT/scripts/wine-server.sh" stop
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  source "$QUORVEL_ROOT/scripts/xvfb.sh"
  start_xvfb
fi
"$QUORVEL_ROOT/scripts/wine-server.sh" start x11

# The line: a real device, or the simulated module.
if [ -n "$device" ]; then
  "$QUORVEL_HOST_BIN/quorvel-port-link" attach --com "$com" --device "$device"
else
  rm -f "$run_dir/sim.log"
  "$QUORVEL_HOST_BIN/quorvel-module-sim" --com "$com" --log "$run_dir/sim.log" "${sim_args[@]}" &
  pids+=($!)
  for _ in $(seq 100); do [ -c "$QUORVEL_SERIAL_DIR/com$com" ] && break; sleep 0.1; done
  [ -c "$QUORVEL_SERIAL_DIR/com$com" ] || { echo "run.sh: the simulated module did not come up" >&2; exit 1; }
  echo "run.sh: simulated module on COM$com (log: $run_dir/sim.log)"
fi

export LD_PRELOAD="$QUORVEL_PTYFIX"
if [ "$headless" = 0 ]; then
  wine "$QUORVEL_WIN_BIN/quorvel.exe"
  exit 0
fi

wine "$QUORVEL_WIN_BIN/quorvel.exe" &
app_pid=$!
pids+=("$app_pid")
rm -f "$shots"/connected.* "$shots"/measuring.* "$shots"/result.*
status=0
wine "$QUORVEL_WIN_BIN/quorvel-drive.exe" "Z:${shots//\//\\}" || status=$?
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
for view in connected measuring result; do
  if [ -f "$shots/$view.bmp" ]; then
    convert "$shots/$view.bmp" "$shots/$view.png" && rm -f "$shots/$view.bmp"
    echo "run.sh: saved $shots/$view.png"
  fi
done
exit $status
