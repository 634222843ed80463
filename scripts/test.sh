#!/usr/bin/env bash
# Runs every test: host (sanitizers) and Windows side (under Wine, null graphics driver).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
"$QUORVEL_ROOT/scripts/setup.sh"
trap '"$QUORVEL_ROOT/scripts/wine-server.sh" stop' EXIT
"$QUORVEL_ROOT/scripts/build.sh"

status=0
echo "== host tests"
ctest --test-dir "$QUORVEL_HOST_BIN" --output-on-failure --timeout 300 || status=1
echo "== Windows-side tests (Wine)"
"$QUORVEL_ROOT/scripts/wine-server.sh" start null
ctest --test-dir "$QUORVEL_WIN_BIN" --output-on-failure --timeout 300 || status=1
exit $status
