#!/usr/bin/env bash
# Takes a picture of the main window as it looks right after start:
#   screenshot.sh            -> $QUORVEL_BUILD/screenshots/main.png
# Starts Xvfb on a free display, switches the prefix to the X11 driver, runs the program
# (with the simulated module on COM3 when it is built), waits (bounded) until the window has
# drawn its buttons and report pane and stopped changing, saves that picture, then ends
# everything it started and puts the prefix back on the null driver for tests.
# Needs a build (scripts/build.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$QUORVEL_ROOT/scripts/xvfb.sh"

shots="$QUORVEL_BUILD/screenshots"
work="$QUORVEL_BUILD/screenshot-run"
for f in "$QUORVEL_WIN_BIN/quorvel.exe" "$QUORVEL_WIN_BIN/quorvel-drive.exe"; do
  [ -x "$f" ] || { echo "screenshot: $f is not built (run scripts/build.sh)" >&2; exit 1; }
done
mkdir -p "$shots"

scene_name=screenshot
trap scene_end EXIT
scene_begin "$work" xvfb
if [ -x "$QUORVEL_HOST_BIN/quorvel-module-sim" ]; then
  scene_sim 3 "$work/sim.log" --lifetime 60 || echo "screenshot: going on without the simulated module" >&2
fi
scene_drive "$work" "$work/" --start || { echo "screenshot: the window was not drawn" >&2; exit 1; }
mv "$work/start.png" "$shots/main.png"
echo "screenshot: saved $shots/main.png"
