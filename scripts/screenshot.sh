#!/usr/bin/env bash
# Takes a picture of the main window as it looks right after start:
#   screenshot.sh            -> $QUORVEL_BUILD/screenshots/main.png
# Starts Xvfb on a free display, switches the prefix to the X11 driver, runs the program
# (with the simulated module on COM3 when it is built), waits for the window, saves it,
# then ends everything it started and puts the prefix back on the null driver for tests.
# Needs a build (scripts/build.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$QUORVEL_ROOT/scripts/xvfb.sh"

exe="$QUORVEL_WIN_BIN/quorvel.exe"
sim="$QUORVEL_HOST_BIN/quorvel-module-sim"
shots="$QUORVEL_BUILD/screenshots"
work="$QUORVEL_BUILD/screenshot-run"
[ -x "$exe" ] || { echo "screenshot: $exe is not built (run scripts/build.sh)" >&2; exit 1; }
mkdir -p "$shots" "$work"
rm -f "$work/quit"

x11_run_begin "$work"

if [ -x "$sim" ]; then
  "$sim" --com 3 --quit-file "$work/quit" --lifetime 60 --log "$work/sim.log" &
  sim_pid=$!
  for _ in $(seq 100); do [ -c "$QUORVEL_SERIAL_DIR/com3" ] && break; sleep 0.1; done
  [ -c "$QUORVEL_SERIAL_DIR/com3" ] || echo "screenshot: the simulated module did not come up; going on without it" >&2
fi

LD_PRELOAD="$QUORVEL_PTYFIX" "$QUORVEL_WINE" "$exe" >/dev/null 2>&1 &
app_pid=$!

# The dialog is the top-level X window of quorvel.exe with the largest area.
find_window() {
  xwininfo -root -tree 2>/dev/null | awk '/"quorvel.exe"/ {
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { split($i, s, /[x+]/); a = s[1] * s[2] }
      if (a > best) { best = a; id = $1 } }
    END { if (id) print id }'
}
win=""
for _ in $(seq 150); do
  win="$(find_window)"
  [ -n "$win" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$win" ] || { echo "screenshot: the main window did not appear" >&2; exit 1; }
sleep 1  # let the first paint finish
import -window "$win" "$shots/main.png"
echo "screenshot: saved $shots/main.png"
