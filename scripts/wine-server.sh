#!/usr/bin/env bash
#   wine-server.sh start [null|x11]   create/configure the prefix, start and warm its server
#   wine-server.sh stop               stop the prefix's server and everything in it
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
case "${1:-}" in
  start)
    "$QUORVEL_ROOT/scripts/wine-prefix.sh" "${2:-null}"
    # The server reads serial lines for its clients: it gets the pty modem-line fix too.
    if [ -d "$QUORVEL_PRELOAD_DIR/lib" ]; then export LD_PRELOAD="$QUORVEL_WINE_PRELOAD"; fi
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
  *) echo "usage: $0 start [null|x11] | stop" >&2; exit 2 ;;
esac
