# shellcheck shell=bash
# Sourced by what shows the program at another display scaling (run.sh --dpi, the tests at each
# DPI): the prefix's DPI, set as Windows' display settings set it. Wine keeps it as
# HKCU\Control Panel\Desktop, LogPixels (96 = 100 %, 144 = 150 %), read when the prefix's
# server starts, so the server is restarted; the value it had is put back the same way.
#   dpi_switch DPI   sets it (remembering the value before) and restarts the server
#   dpi_restore      puts back the value from before dpi_switch, if any; restarts the server
# The server is started on the driver the prefix is set up for (QUORVEL_DPI_DRIVER, null by
# default: the tests'); callers that start their own (scene_begin) restart it anyway.
# shellcheck source=env.sh
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

DPI_KEY='HKCU\Control Panel\Desktop'
dpi_before=""
dpi_switched=0

# dpi_value: the prefix's LogPixels (decimal); empty when it has none (Wine then uses 96).
dpi_value() {
  local out
  out="$(bounded "$QUORVEL_WINE_START_WAIT_S" "dpi: reading the prefix's LogPixels" \
    "$QUORVEL_WINE" reg query "$DPI_KEY" /v LogPixels 2>/dev/null)" || return 0
  out="$(tr -d '\r' <<<"$out" | awk '$1 == "LogPixels" { print $3 }')"
  [ -n "$out" ] && echo $((out))
}

dpi_set() {
  bounded_quiet "$QUORVEL_WINE_START_WAIT_S" "dpi: setting the prefix's LogPixels" \
    "$QUORVEL_WINE" reg add "$DPI_KEY" /v LogPixels /t REG_DWORD /d "$1" /f
}

dpi_restart_server() {
  "$QUORVEL_ROOT/scripts/wine-server.sh" stop
  "$QUORVEL_ROOT/scripts/wine-server.sh" start "${QUORVEL_DPI_DRIVER:-null}" >/dev/null
}

dpi_switch() {
  "$QUORVEL_ROOT/scripts/wine-prefix.sh" "${QUORVEL_DPI_DRIVER:-null}" >/dev/null || return 1
  dpi_before="$(dpi_value)"
  dpi_set "$1" || return 1
  dpi_switched=1
  dpi_restart_server
}

dpi_restore() {
  [ "$dpi_switched" = 1 ] || return 0
  dpi_switched=0
  if [ -n "$dpi_before" ]; then
    dpi_set "$dpi_before"
  else
    bounded_quiet "$QUORVEL_WINE_START_WAIT_S" "dpi: removing the prefix's LogPixels" \
      "$QUORVEL_WINE" reg delete "$DPI_KEY" /v LogPixels /f || true
  fi
  dpi_restart_server
}
