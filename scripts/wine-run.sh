#!/usr/bin/env bash
# Runs a Windows program, 32- or 64-bit, in the project's prefix (CTest's emulator for the cross
# builds), with the preload libraries of whichever half of Wine runs it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$QUORVEL_ROOT/scripts/wine-prefix.sh" null
fi
if [ -d "$QUORVEL_PRELOAD_DIR/lib" ]; then export LD_PRELOAD="$QUORVEL_WINE_PRELOAD"; fi
exec "$QUORVEL_WINE" "$@"
