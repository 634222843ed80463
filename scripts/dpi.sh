# shellcheck shell=bash
# Sourced by what shows the program at another display scaling (run.sh --dpi, the tests at each
# DPI, tests/win/app/at-dpi.sh): the prefix's DPI, set as Windows' display settings set it. Wine
# keeps it as HKCU\Control Panel\Desktop, LogPixels (96 = 100 %, 144 = 150 %), read when the
# prefix's server starts; the value it had is put back the same way.
#   dpi_valid TEXT   TEXT is a DPI the scripts accept: 96 to 480 (100 % to 500 %)
#   dpi_switch DPI   sets it, remembering the value before, and stops the prefix's server: the
#                    caller starts it again (on the driver it needs), at the new DPI. A scene
#                    started after it gets a screen as much larger (SCENE_SCREEN): a screen run
#                    at 200 % has twice the pixels each way (a 4K one), so the window fits on it
#                    as it does on the operator's
#   dpi_restore      puts back the value from before dpi_switch (none: Wine's 96) and stops the
#                    server again; nothing when dpi_switch did not run
# Sourced, never run: run, it only says what it is (status 0 for --help).
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "usage: source scripts/dpi.sh   (the prefix's display scaling, set and put back)"; [ "${1:-}" = --help ]; exit; }
DPI_KEY='HKCU\Control Panel\Desktop'
dpi_before=""
dpi_switched=0

dpi_valid() { [[ "$1" =~ ^[1-9][0-9]{1,2}$ ]] && [ "$1" -ge 96 ] && [ "$1" -le 480 ]; }

# dpi_value: the prefix's LogPixels (decimal); empty when it has none.
dpi_value() {
  local out
  out="$(bounded "$QUORVEL_WINE_START_WAIT_S" "dpi: reading the prefix's LogPixels" \
    "$QUORVEL_WINE" reg query "$DPI_KEY" /v LogPixels 2>/dev/null)" || return 0
  out="$(tr -d '\r' <<<"$out" | awk '$1 == "LogPixels" { print $3 }')"
  if [ -n "$out" ]; then echo $((out)); fi
}

dpi_set() {
  bounded_quiet "$QUORVEL_WINE_START_WAIT_S" "dpi: setting the prefix's LogPixels" \
    "$QUORVEL_WINE" reg add "$DPI_KEY" /v LogPixels /t REG_DWORD /d "$1" /f
}

dpi_switch() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then "$QUORVEL_ROOT/scripts/wine-prefix.sh" null >/dev/null || return 1; fi
  dpi_before="$(dpi_value)"
  dpi_switched=1
  # shellcheck disable=SC2034  # read by scene.sh (start_xvfb)
  SCENE_SCREEN="$((1024 * $1 / 96))x$((768 * $1 / 96))"
  dpi_set "$1" || return 1
  "$QUORVEL_ROOT/scripts/wine-server.sh" stop
}

dpi_restore() {
  [ "$dpi_switched" = 1 ] || return 0
  dpi_switched=0
  if [ -n "$dpi_before" ]; then
    dpi_set "$dpi_before" || true
  else
    bounded_quiet "$QUORVEL_WINE_START_WAIT_S" "dpi: removing the prefix's LogPixels" \
      "$QUORVEL_WINE" reg delete "$DPI_KEY" /v LogPixels /f || true
  fi
  "$QUORVEL_ROOT/scripts/wine-server.sh" stop
}
