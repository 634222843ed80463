# Sourced by the scripts that show the program's windows.
#
# start_xvfb starts Xvfb on a free display number, exports DISPLAY and sets xvfb_pid.
start_xvfb() {
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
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

# x11_run_begin WORK: Xvfb and the prefix's server on the X11 driver, for a run that takes
# pictures. The caller keeps the program's pid in app_pid and the simulated module's in sim_pid
# (started with --quit-file WORK/quit); on exit everything is ended and the prefix goes back on
# the null driver the tests use.
x11_run_begin() {
  x11_work="$1"
  xvfb_pid=""
  sim_pid=""
  app_pid=""
  trap x11_run_end EXIT
  unset DISPLAY
  start_xvfb
  "$QUORVEL_ROOT/scripts/wine-server.sh" start x11
}

x11_run_end() {
  touch "$x11_work/quit"
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  "$QUORVEL_ROOT/scripts/wine-server.sh" stop
  [ -n "$sim_pid" ] && wait "$sim_pid" 2>/dev/null || true
  [ -n "$app_pid" ] && wait "$app_pid" 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  "$QUORVEL_ROOT/scripts/wine-prefix.sh" null
}
