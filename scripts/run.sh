#!/usr/bin/env bash
# Runs the program in the project's Wine prefix against the simulated module (or a real device).
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: run.sh [--com N] [--device PATH] [--record FILE] [--dpi N] [--locale NAME]
              [-- simulator options]
Installs what running needs and builds what it runs first, then runs the program in the
project's Wine prefix against the simulated module on COM3.
With a display (DISPLAY set) the window opens for the operator; closing it ends the simulator.
Without one, Xvfb is started, one whole measurement is driven (connect, start, result), the
connected, measuring and result views are saved under build/screenshots/ and the verdict is
printed.
  --com N          the program's port (1-256); one above 9 is added to the prefix on first use
  --device PATH    a real module on that port instead of the simulated one
  --record FILE    the tap (quorvel-port-link tap) between COM N and the device (or the
                   simulated module) records the line in both directions into FILE
  --dpi N          the display scaling the operator's Windows is set to, as its DPI (96 to
                   480: 120 is 125 %, 144 is 150 %, 192 is 200 %); the prefix's setting is put
                   back afterwards
  --locale NAME    the system language Windows runs the program under, as a Linux locale:
                   zh_TW.UTF-8 (code page 950), en_US.UTF-8 (1252), ja_JP.UTF-8 (932);
                   generated first when it is not (default zh_CN.UTF-8, code page 936)
Ends with one line saying how long set-up, build and run took.
USAGE
}
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
front_options "$@"

com=3
device=""
record=""
dpi=""
sim_args=()
locale_name=""
while [ $# -gt 0 ]; do
  case "$1" in
    --com|--device|--record|--dpi|--locale)
      if [ $# -lt 2 ] || [ -z "$2" ]; then front_usage_error "$1 needs a value"; fi
      case "$1" in
        --com) com="$2" ;;
        --device) device="$2" ;;
        --record) record="$2" ;;
        --dpi) dpi="$2" ;;
        --locale) locale_name="$2" ;;
      esac
      shift 2 ;;
    --) shift; sim_args=("$@"); break ;;
    *) front_usage_error "unknown option $1" ;;
  esac
done
is_com_number "$com" || front_usage_error "--com takes a port number from $QUORVEL_FIRST_COM to $QUORVEL_LAST_COM, not $com"
source "$QUORVEL_ROOT/scripts/dpi.sh"
if [ -n "$dpi" ] && ! dpi_valid "$dpi"; then front_usage_error "--dpi takes a DPI from 96 to 480, not $dpi"; fi

# --locale: one that is generated already, or a UTF-8 one this machine has the definition of
# (the set-up generates it). Wine would fall back silently on any other.
locale_known() {
  local base="${1%.*}"
  locale -a 2>/dev/null | grep -qixF "$(sed 's/\.utf-\?8/.utf8/I' <<<"$1")" ||
    { [[ "$1" =~ ^[A-Za-z]+_[A-Za-z]+\.[Uu][Tt][Ff]-?8$ ]] && [ -f "/usr/share/i18n/locales/$base" ]; }
}
if [ -n "$locale_name" ]; then
  locale_known "$locale_name" || front_usage_error "--locale takes a UTF-8 locale this machine has or can generate (such as zh_TW.UTF-8), not $locale_name"
  locale_name="${locale_name%.*}.UTF-8"
  [[ "$locale_name" == [Cc].UTF-8 ]] && locale_name=C.UTF-8
fi

started=$SECONDS
set_up=0
built=0
# The one line of times comes after everything the run started has ended.
# shellcheck disable=SC2317  # run at the end
say_times() {
  echo "run.sh: set-up $set_up s, build $built s, run $((SECONDS - started - set_up - built)) s" \
    "(total $((SECONDS - started)) s)"
}
front_at_end say_times
QUORVEL_SETUP_LOCALE="$locale_name" front_setup run
set_up=$((SECONDS - started))
# From here on every Wine process (the prefix's server and the program) runs under it.
if [ -n "$locale_name" ]; then
  export QUORVEL_LOCALE="$locale_name" LANG="$locale_name" LC_ALL="$locale_name"
  echo "run.sh: system language $locale_name"
fi
front_build run
built=$((SECONDS - started - set_up))

run_dir="$QUORVEL_BUILD/run"
shots="$QUORVEL_BUILD/screenshots"
mkdir -p "$run_dir" "$shots"

source "$QUORVEL_ROOT/scripts/scene.sh"
if [ -n "$dpi" ]; then
  # Put back after the scene has ended everything it started (the last added runs first).
  front_at_end dpi_restore
  dpi_switch "$dpi"
  echo "run.sh: the prefix at $dpi dpi (put back at the end)"
fi
display=display
[ -n "${DISPLAY:-}" ] || display=xvfb
scene_begin "$run_dir" "$display" "$com"

# The line: a real device, or the simulated module. To record, the simulated module gets a
# serial dir of its own (its line is no COM port of the prefix) and the tap takes COM N.
if [ -z "$device" ]; then
  SCENE_SERIAL_DIR="$QUORVEL_SERIAL_DIR"
  if [ -n "$record" ]; then SCENE_SERIAL_DIR="$run_dir/sim-serial"; fi
  rm -f "$run_dir/sim.log"
  scene_sim "$com" "$run_dir/sim.log" "${sim_args[@]}" || exit 1
  echo "run.sh: simulated module (log: $run_dir/sim.log)"
  if [ -n "$record" ]; then device="$SCENE_SERIAL_DIR/com$com"; fi
fi
if [ -n "$record" ]; then
  scene_line "the tap" "$QUORVEL_SERIAL_DIR/com$com" \
    "$QUORVEL_HOST_BIN/quorvel-port-link" tap --com "$com" --device "$device" --record "$record" || exit 1
  echo "run.sh: recording COM$com <-> $device into $record"
elif [ -n "$device" ]; then
  scene_attach "$com" "$device"
fi

if [ "$display" = display ]; then
  # The operator's own session: it lasts until the window is closed.
  wine_program "$QUORVEL_WIN_BIN/quorvel.exe"
  exit 0
fi

rm -f "$shots"/connected.* "$shots"/measuring.* "$shots"/result.*
status=0
scene_drive "$shots" "$shots/" || status=$?
for picture in "${scene_pictures[@]}"; do echo "run.sh: saved $picture"; done
exit $status
