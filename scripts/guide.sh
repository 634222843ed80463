#!/usr/bin/env bash
# Builds the operator's guide: one self-contained HTML page from docs/guide.md, with pictures
# taken from the real program against the simulated module under Xvfb, so they show what the
# program shows today.
#
#   guide.sh [--readme-picture]   -> $QUORVEL_BUILD/guide/quorvel-guide.html
#
# --readme-picture also copies the result view to docs/images/result.png (the README's picture).
# Needs a build (scripts/build.sh). Every scene is checked: the report pane must read the text
# the scene is meant to show, or the script fails and no page is written.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$QUORVEL_ROOT/scripts/xvfb.sh"

readme_picture=0
case "${1:-}" in
  --readme-picture) readme_picture=1 ;;
  "") ;;
  -h|--help) sed -n '2,10p' "$0"; exit 0 ;;
  *) echo "guide.sh: unknown option $1" >&2; exit 2 ;;
esac

exe="$QUORVEL_WIN_BIN/quorvel.exe"
drive="$QUORVEL_WIN_BIN/quorvel-drive.exe"
sim="$QUORVEL_HOST_BIN/quorvel-module-sim"
for f in "$exe" "$drive" "$sim"; do
  [ -x "$f" ] || { echo "guide.sh: $f is not built (run scripts/build.sh)" >&2; exit 1; }
done
out="$QUORVEL_BUILD/guide"
images="$out/images"
work="$out/run"
mkdir -p "$images" "$work"

x11_run_begin "$work"

# scene NAME EXPECTED-TEXT [simulator options...]: one measurement as an operator makes it
# (connect, start, wait for the report), driven by quorvel-drive.exe; its pictures are saved
# as NAME-connected.png, NAME-measuring.png and NAME-result.png.
scene() {
  local name="$1" expected="$2"
  shift 2
  rm -f "$work/quit" "$work"/*.bmp
  "$sim" --com 3 --quit-file "$work/quit" --lifetime 120 --log "$work/$name-sim.log" "$@" &
  sim_pid=$!
  for _ in $(seq 100); do [ -c "$QUORVEL_SERIAL_DIR/com3" ] && break; sleep 0.1; done
  [ -c "$QUORVEL_SERIAL_DIR/com3" ] || { echo "guide.sh: the simulated module did not come up" >&2; exit 1; }
  LD_PRELOAD="$QUORVEL_PTYFIX" "$QUORVEL_WINE" "$exe" >/dev/null 2>&1 &
  app_pid=$!
  "$QUORVEL_WINE" "$drive" "Z:${work//\//\\}" >"$work/$name-drive.txt" || {
    echo "guide.sh: scene $name: the drive failed" >&2; exit 1; }
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  touch "$work/quit"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
  # The drive writes Windows line ends.
  if ! tr -d '\r' <"$work/$name-drive.txt" | grep -qxF "verdict: $expected"; then
    echo "guide.sh: scene $name: expected the report \"$expected\", the drive saw:" >&2
    cat "$work/$name-drive.txt" >&2
    exit 1
  fi
  local view
  for view in connected measuring result; do
    convert "$work/$view.bmp" "$images/$name-$view.png"
  done
  echo "guide.sh: scene $name: $expected"
}

scene normal "報告： 血壓正常，心率正常!" --result 128/82/72
scene error "報告: 氣袋沒有綁好!" --error 1
scene silent "報告：設備無響應!" --silent

# The pictures the guide shows, by the names docs/guide.md uses.
cp "$images/normal-connected.png" "$images/idle.png"
cp "$images/normal-measuring.png" "$images/measuring.png"
cp "$images/normal-result.png" "$images/result.png"
cp "$images/error-result.png" "$images/error.png"
cp "$images/silent-result.png" "$images/no-response.png"

python3 "$QUORVEL_ROOT/scripts/guide-html.py" "$QUORVEL_ROOT/docs/guide.md" "$images" "$out/quorvel-guide.html"
echo "guide.sh: wrote $out/quorvel-guide.html"
if [ "$readme_picture" = 1 ]; then
  mkdir -p "$QUORVEL_ROOT/docs/images"
  cp "$images/result.png" "$QUORVEL_ROOT/docs/images/result.png"
  echo "guide.sh: copied the result view to docs/images/result.png"
fi
