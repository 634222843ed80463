#!/usr/bin/env bash
# Runs the program in the project's Wine prefix against the simulated module on COM3
# (or a real device). Installs what is missing and builds first.
#
#   run.sh [--com N] [--device /dev/ttyUSB0] [--record FILE] [-- extra simulator options]
#
# With a display (DISPLAY set) the window opens for the operator; closing it ends the simulator.
# Without one, Xvfb is started, one whole measurement is driven (connect, start, result), the
# connected, measuring and result views are saved under build/screenshots/ and the verdict is
# printed.
# --record FILE puts the tap (quorvel-port-link tap) between COM N and the device (or the
# simulated module) and records the line in both directions into FILE.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

com=3
device=""
record=""
sim_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --com) com="$2"; shift 2 ;;
    --device) device="$2"; shift 2 ;;
    --record) record="$2"; shift 2 ;;
    --) shift; sim_args=("$@"); break ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

"$QUORVEL_ROOT/scripts/setup.sh" run
"$QUORVEL_ROOT/scripts/build.sh" run

run_dir="$QUORVEL_BUILD/run"
shots="$QUORVEL_BUILD/screenshots"
mkdir -p "$run_dir" "$shots"
pids=()
xvfb_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$device" ] && [ -z "$record" ]; then "$QUORVEL_HOST_BIN/quorvel-port-link" detach --com "$com" || true; fi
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

# Waits (bounded) until the link $1 leads to a character device.
wait_for_line() {
  for _ in $(seq 100); do [ -c "$1" ] && return 0; sleep 0.1; done
  return 1
}

# The line: a real device, or the simulated module. To record, the simulated module gets a
# serial dir of its own (its line is no COM port of the prefix) and the tap takes COM N.
if [ -z "$device" ]; then
  sim_serial_dir="$QUORVEL_SERIAL_DIR"
  if [ -n "$record" ]; then sim_serial_dir="$run_dir/sim-serial"; fi
  rm -f "$run_dir/sim.log"
  QUORVEL_SERIAL_DIR="$sim_serial_dir" \
    "$QUORVEL_HOST_BIN/quorvel-module-sim" --com "$com" --log "$run_dir/sim.log" "${sim_args[@]}" &
  pids+=($!)
  wait_for_line "$sim_serial_dir/com$com" || { echo "run.sh: the simulated module did not come up" >&2; exit 1; }
  echo "run.sh: simulated module (log: $run_dir/sim.log)"
  if [ -n "$record" ]; then device="$sim_serial_dir/com$com"; fi
fi
if [ -n "$record" ]; then
  "$QUORVEL_HOST_BIN/quorvel-port-link" tap --com "$com" --device "$device" --record "$record" &
  pids+=($!)
  wait_for_line "$QUORVEL_SERIAL_DIR/com$com" || { echo "run.sh: the tap did not come up" >&2; exit 1; }
  echo "run.sh: recording COM$com <-> $device into $record"
elif [ -n "$device" ]; then
  "$QUORVEL_HOST_BIN/quorvel-port-link" attach --com "$com" --device "$device"
fi

export LD_PRELOAD="$QUORVEL_PTYFIX"
if [ "$headless" = 0 ]; then
  "$QUORVEL_WINE" "$QUORVEL_WIN_BIN/quorvel.exe"
  exit 0
fi

"$QUORVEL_WINE" "$QUORVEL_WIN_BIN/quorvel.exe" &
app_pid=$!
pids+=("$app_pid")
rm -f "$shots"/connected.* "$shots"/measuring.* "$shots"/result.*
status=0
"$QUORVEL_WINE" "$QUORVEL_WIN_BIN/quorvel-drive.exe" "Z:${shots//\//\\}" || status=$?
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
for view in connected measuring result; do
  if [ -f "$shots/$view.bmp" ]; then
    convert "$shots/$view.bmp" "$shots/$view.png" && rm -f "$shots/$view.bmp"
    echo "run.sh: saved $shots/$view.png"
  fi
done
exit $status
