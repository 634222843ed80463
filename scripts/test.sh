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
# What earlier runs' simulated modules and scripts left in their temp dirs is of no use now.
rm -rf "$QUORVEL_BUILD/test-tmp"
"$QUORVEL_ROOT/scripts/wine-server.sh" start null
ctest --test-dir "$QUORVEL_WIN_BIN" --output-on-failure --timeout 300 || status=1
echo "== 32-bit program: end-to-end, start-up and resource tests (Wine's 32-bit half), import table"
problem="$(wine32_problem)"
if [ -z "$problem" ]; then
  ctest --test-dir "$QUORVEL_WIN32_BIN" --output-on-failure --timeout 600 || status=1
else
  echo "32-bit program's Windows-side tests SKIPPED: $problem; only its static checks run"
  ctest --test-dir "$QUORVEL_WIN32_BIN" --output-on-failure --timeout 300 -L static || status=1
fi
exit $status
