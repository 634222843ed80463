#!/usr/bin/env bash
# Takes a picture of the main window as it looks right after start.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: screenshot.sh
Saves the main window as it looks right after start into $QUORVEL_BUILD/screenshots/main.png.
Runs the program under Xvfb (with the simulated module on COM3 when it is built), waits (bounded)
until the window has drawn its buttons and report pane and stopped changing, then ends everything
it started and puts the prefix back on the null driver for tests. Needs a build (build.sh).
USAGE
}
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
front_no_arguments "$@"
front_needs "$QUORVEL_WIN_BIN/quorvel.exe" "$QUORVEL_WIN_BIN/quorvel-drive.exe"
source "$QUORVEL_ROOT/scripts/scene.sh"

shots="$QUORVEL_BUILD/screenshots"
work="$QUORVEL_BUILD/screenshot-run"
mkdir -p "$shots"
scene_begin "$work" xvfb
if [ -x "$QUORVEL_HOST_BIN/quorvel-module-sim" ]; then
  scene_sim 3 "$work/sim.log" --lifetime 60 || echo "screenshot.sh: going on without the simulated module" >&2
fi
scene_drive "$work" "$work/" --start || { echo "screenshot.sh: the window was not drawn" >&2; exit 1; }
mv "$work/start.png" "$shots/main.png"
echo "screenshot.sh: saved $shots/main.png"
