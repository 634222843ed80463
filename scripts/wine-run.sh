#!/usr/bin/env bash
# Runs a Windows program in the project's prefix (CTest's emulator for the cross build).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$QUORVEL_ROOT/scripts/wine-prefix.sh" null
fi
if [ -f "$QUORVEL_PTYFIX" ]; then export LD_PRELOAD="$QUORVEL_PTYFIX"; fi
exec wine "$@"
