#!/usr/bin/env bash
# Starts and stops the server of the project's Wine prefix.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"

usage() {
  cat <<'USAGE'
usage: wine-server.sh start [null|x11] [COM...] | stop
  start  creates or sets up the prefix (null graphics driver for tests, x11 for a display; the
         ports above 9 named are mapped), starts its server and warms it
  stop   stops the prefix's server and everything in it
USAGE
}

front_options "$@"
case "${1:-}" in
  start)
    "$QUORVEL_ROOT/scripts/wine-prefix.sh" "${2:-null}" "${@:3}"
    # The server reads serial lines for its clients: it gets the pty modem-line fix too.
    use_wine_preload
    # A server already running for the prefix answers -p with an error: that is fine; one that
    # does not answer at all is not.
    status=0
    bounded_quiet "$QUORVEL_WINE_CALL_WAIT_S" "wine-server: starting the prefix's server" \
      wineserver -p || status=$?
    [ "$status" -ne 124 ] || exit 1
    # A first program warms the server (its desktop, services) before the timed tests start.
    bounded_quiet "$QUORVEL_WINE_START_WAIT_S" "wine-server: warming the prefix's server" \
      "$QUORVEL_WINE" cmd /c exit || status=$?
    [ "$status" -ne 124 ] || exit 1
    ;;
  stop)
    # Bounded: a server that ignores the kill must not hold the caller for ever.
    bounded_quiet "$QUORVEL_WINE_CALL_WAIT_S" "wine-server: stopping the prefix's server" wineserver -k || true
    bounded_quiet "$QUORVEL_WINE_CALL_WAIT_S" "wine-server: waiting for the prefix's server to end" wineserver -w || true
    ;;
  *) front_usage_error "start or stop?" ;;
esac
