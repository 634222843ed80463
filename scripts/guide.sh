#!/usr/bin/env bash
# Builds the operator's guide from docs/guide.md, with pictures of the real program.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: guide.sh [--readme-picture]
Builds the operator's guide, $QUORVEL_BUILD/guide/quorvel-guide.html: one self-contained page
from docs/guide.md, with pictures taken from the real program against the simulated module under
Xvfb, so they show what the program shows today, at 100 % display scaling (96 dpi) and one
measurement at 150 % (144 dpi; the prefix's setting is put back afterwards). Every scene is
checked: the report pane must read the text the scene is meant to show, or the script fails
and no page is written.
  --readme-picture  also copies the result view to docs/images/result.png (the README's picture)
Needs a build (build.sh).
USAGE
}
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
front_options "$@"
readme_picture=0
case "${1:-}" in
  --readme-picture) readme_picture=1 ;;
  "") ;;
  *) front_usage_error "unknown option $1" ;;
esac
front_needs "$QUORVEL_WIN_BIN/quorvel.exe" "$QUORVEL_WIN_BIN/quorvel-drive.exe" "$QUORVEL_HOST_BIN/quorvel-module-sim"
source "$QUORVEL_ROOT/scripts/scene.sh"
source "$QUORVEL_ROOT/scripts/dpi.sh"

out="$QUORVEL_BUILD/guide"
images="$out/images"
work="$out/run"
mkdir -p "$images" "$work"

# The prefix's DPI goes back after the scene runner has ended everything (the last added runs
# first).
front_at_end dpi_restore
scene_begin "$work" xvfb

# scene NAME EXPECTED-TEXT [simulator options...]: one measurement as an operator makes it
# (connect, start, wait for the report), driven by quorvel-drive.exe; its pictures are saved
# as NAME-connected.png, NAME-measuring.png and NAME-result.png.
scene() {
  local name="$1" expected="$2"
  shift 2
  scene_sim 3 "$work/$name-sim.log" --lifetime 120 "$@" || exit 1
  scene_drive "$work" "$images/$name-" >"$work/$name-drive.txt" || {
    echo "guide.sh: scene $name: the drive failed" >&2; exit 1; }
  scene_sim_end
  # The drive writes Windows line ends.
  if ! tr -d '\r' <"$work/$name-drive.txt" | grep -qxF "verdict: $expected"; then
    echo "guide.sh: scene $name: expected the report \"$expected\", the drive saw:" >&2
    cat "$work/$name-drive.txt" >&2
    exit 1
  fi
  echo "guide.sh: scene $name: $expected"
}

scene normal "報告： 血壓正常，心率正常!" --result 128/82/72
scene error "報告: 氣袋沒有綁好!" --error 1
scene silent "報告：設備無響應!" --silent
# The same measurement at 150 % display scaling: the prefix at 144 dpi, its server restarted.
dpi_switch 144
"$QUORVEL_ROOT/scripts/wine-server.sh" start x11
scene scaled "報告： 血壓正常，心率正常!" --result 128/82/72

# What a screen reader reads as the pressure screen's name at the result (the drive asks from its
# own process, as a reader does), at both scalings.
for name in normal scaled; do
  if ! tr -d '\r' <"$work/$name-drive.txt" | grep -qxF "screen reader: 測量結束 收縮壓: 128 mmHg 舒張壓: 82 mmHg 心率: 72"; then
    echo "guide.sh: scene $name: the pressure screen's name is not its result; the drive saw:" >&2
    cat "$work/$name-drive.txt" >&2
    exit 1
  fi
done

# The pictures the guide shows, by the names docs/guide.md uses.
cp "$images/normal-connected.png" "$images/idle.png"
cp "$images/normal-measuring.png" "$images/measuring.png"
cp "$images/normal-result.png" "$images/result.png"
cp "$images/error-result.png" "$images/error.png"
cp "$images/silent-result.png" "$images/no-response.png"
cp "$images/scaled-result.png" "$images/result-150.png"

python3 "$QUORVEL_ROOT/scripts/guide-html.py" "$QUORVEL_ROOT/docs/guide.md" "$images" "$out/quorvel-guide.html"
echo "guide.sh: wrote $out/quorvel-guide.html"
if [ "$readme_picture" = 1 ]; then
  mkdir -p "$QUORVEL_ROOT/docs/images"
  cp "$images/result.png" "$QUORVEL_ROOT/docs/images/result.png"
  echo "guide.sh: copied the result view to docs/images/result.png"
fi
