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
    # A server already running for the prefix answers -p with an error: that is fine.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    "$QUORVEL_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    # Bounded: a process that ignores the kill must not hold the caller for ever.
    timeout 30 wineserver -w 2>/dev/null || true
    ;;
  *) echo "usage: $0 start [null|x11] | stop" >&2; exit 2 ;;
esac
