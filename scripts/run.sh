#!/usr/bin/env bash
# Sets up what is missing, builds, and runs what exists against the simulated module.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$QUORVEL_ROOT/scripts/setup.sh"
trap '"$QUORVEL_ROOT/scripts/wine-server.sh" stop' EXIT
"$QUORVEL_ROOT/scripts/build.sh"
if [ -x "$QUORVEL_HOST_BIN/tools/quorvel-decode" ]; then
  "$QUORVEL_HOST_BIN/tools/quorvel-decode" "$QUORVEL_ROOT/tools/sample-capture.hex"
fi
