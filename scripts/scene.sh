# shellcheck shell=bash
# Sourced by the scripts that show the program's windows (run.sh, guide.sh, screenshot.sh): the
# one scene runner they share. Its messages start with the caller's front_name (front.sh).
#   scene_begin WORK xvfb|display [COM...]
#                                   a display (Xvfb, or the one in DISPLAY) and the prefix's server
#                                   on it, with the COM ports the scene uses mapped; scene_end,
#                                   the one teardown of everything the scene started, runs at the
#                                   script's end (front_at_end)
#   scene_sim COM LOG [options]     the simulated module on COM N, up to its link
#   scene_sim_end                   the simulated module ends before the next scene
#   scene_line WHAT LINK CMD...     another line process (the tap), up to its link
#   scene_attach COM DEVICE         a real device on COM N, detached again at the end
#   scene_drive BMP_DIR PNG_PREFIX [drive options]
#                                   the program driven through a scene, its pictures converted
# Every wait here is bounded; nothing waits a fixed time.
# Sourced, never run: run, it only says what it is (status 0 for --help).
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "usage: source scripts/scene.sh   (the scene runner: a display, the simulated module, the drive, one teardown)"; [ "${1:-}" = --help ]; exit; }

SCENE_LINK_WAIT_S=10   # a line's link leads to its device
SCENE_DRIVE_WAIT_S=180 # the drive's own steps are bounded well within this
SCENE_EXIT_WAIT_S=10   # a process that has been asked to end has ended

# start_xvfb starts Xvfb on a free display number, exports DISPLAY and sets xvfb_pid. Its
# screen is SCENE_SCREEN (WIDTHxHEIGHT), 1024x768 unless a caller at another display scaling
# set it (dpi_switch).
start_xvfb() {
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 "${SCENE_SCREEN:-1024x768}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && { export DISPLAY=":$n"; return 0; }
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
  done
  echo "xvfb: could not start Xvfb" >&2
  return 1
}

# wait_until SECONDS COMMAND...: runs COMMAND every tenth of a second until it succeeds; false
# when it still fails after SECONDS.
wait_until() {
  local tenths=$(($1 * 10)) i
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

has_ended() { ! kill -0 "$1" 2>/dev/null; }

# end_process PID [GRACE_S]: gives PID GRACE_S seconds (none by default) to end by itself, then
# asks it to end and, should it not within SCENE_EXIT_WAIT_S, makes it; reaps it either way.
end_process() {
  local pid="$1" grace="${2:-0}"
  [ -n "$pid" ] || return 0
  if ! wait_until "$grace" has_ended "$pid"; then
    kill "$pid" 2>/dev/null || true
    wait_until "$SCENE_EXIT_WAIT_S" has_ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

scene_begin() {
  front_at_end scene_end
  scene_work="$1"
  scene_xvfb_pid=""
  scene_line_pids=()
  scene_attached=()
  scene_switched=0
  xvfb_pid=""
  sim_pid=""
  app_pid=""
  mkdir -p "$scene_work"
  if [ "$2" = xvfb ] || [ -z "${DISPLAY:-}" ]; then
    unset DISPLAY
    start_xvfb
    scene_xvfb_pid="$xvfb_pid"
  fi
  "$QUORVEL_ROOT/scripts/wine-server.sh" start x11 "${@:3}"
  scene_switched=1
}

# Ends, in order: the program, the line processes (last started first), the attached devices,
# the prefix's server and the display; the prefix goes back on the null driver the tests use.
scene_end() {
  local i
  [ -n "${scene_work:-}" ] || return 0
  touch "$scene_work/quit"
  end_process "$app_pid"
  app_pid=""
  for ((i = ${#scene_line_pids[@]} - 1; i >= 0; i--)); do end_process "${scene_line_pids[i]}"; done
  scene_line_pids=()
  sim_pid=""
  for i in "${scene_attached[@]}"; do "$QUORVEL_HOST_BIN/quorvel-port-link" detach --com "$i" || true; done
  scene_attached=()
  "$QUORVEL_ROOT/scripts/wine-server.sh" stop
  end_process "$scene_xvfb_pid"
  scene_xvfb_pid=""
  if [ "$scene_switched" = 1 ]; then "$QUORVEL_ROOT/scripts/wine-prefix.sh" null; fi
  scene_switched=0
  scene_work=""
}

# scene_line WHAT LINK COMMAND...: starts COMMAND in the background (ended by scene_end) and waits
# until LINK leads to a device; WHAT names it in the message when it does not.
scene_line() {
  local what="$1" link="$2"
  shift 2
  "$@" &
  scene_line_pids+=($!)
  wait_until "$SCENE_LINK_WAIT_S" test -c "$link" && return 0
  echo "${front_name:-scene}: $what did not come up within $SCENE_LINK_WAIT_S s" >&2
  return 1
}

# scene_sim COM LOG [simulator options...]: the simulated module on COM N, its links under
# SCENE_SERIAL_DIR (the prefix's by default); it also ends when WORK/quit appears. Sets sim_pid.
scene_sim() {
  local com="$1" log="$2" dir="${SCENE_SERIAL_DIR:-$QUORVEL_SERIAL_DIR}"
  shift 2
  rm -f "$scene_work/quit"
  local up=0
  scene_line "the simulated module" "$dir/com$com" env QUORVEL_SERIAL_DIR="$dir" \
    "$QUORVEL_HOST_BIN/quorvel-module-sim" --com "$com" --quit-file "$scene_work/quit" --log "$log" "$@" || up=1
  sim_pid="${scene_line_pids[-1]}"
  return "$up"
}

# scene_sim_end: the simulated module ends (through the quit file) before the next scene.
scene_sim_end() {
  local pid
  touch "$scene_work/quit"
  end_process "$sim_pid" "$SCENE_EXIT_WAIT_S"
  local kept=()
  for pid in "${scene_line_pids[@]}"; do [ "$pid" = "$sim_pid" ] || kept+=("$pid"); done
  scene_line_pids=("${kept[@]}")
  sim_pid=""
}

scene_attach() {
  "$QUORVEL_HOST_BIN/quorvel-port-link" attach --com "$1" --device "$2" || return 1
  scene_attached+=("$1")
}

# scene_drive BMP_DIR PNG_PREFIX [drive options]: runs the program and drives it through a scene
# (quorvel-drive.exe, which saves VIEW.bmp pictures into BMP_DIR), each bounded; converts every
# picture saved into PNG_PREFIX<VIEW>.png and lists those in scene_pictures. The drive's report
# goes to stdout; its status is returned.
scene_drive() {
  local bmp_dir="$1" png_prefix="$2" status=0 view grace=0
  shift 2
  scene_pictures=()
  rm -f "$bmp_dir"/{start,connected,measuring,result}.bmp
  wine_program "$QUORVEL_WIN_BIN/quorvel.exe" >>"$scene_work/program.log" 2>&1 &
  app_pid=$!
  timeout "$SCENE_DRIVE_WAIT_S" "$QUORVEL_ROOT/scripts/wine-run.sh" "$QUORVEL_WIN_BIN/quorvel-drive.exe" "$@" \
    "Z:${bmp_dir//\//\\}" || status=$?
  [ "$status" = 124 ] && echo "${front_name:-scene}: the drive did not finish within $SCENE_DRIVE_WAIT_S s" >&2
  # After a whole scene the drive has closed the window: the program ends by itself.
  [ "$status" = 0 ] && grace="$SCENE_EXIT_WAIT_S"
  end_process "$app_pid" "$grace"
  app_pid=""
  for view in start connected measuring result; do
    [ -f "$bmp_dir/$view.bmp" ] || continue
    convert "$bmp_dir/$view.bmp" "$png_prefix$view.png" || return 1
    rm -f "$bmp_dir/$view.bmp"
    scene_pictures+=("$png_prefix$view.png")
  done
  return "$status"
}
