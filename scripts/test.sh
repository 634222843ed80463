#!/usr/bin/env bash
# Runs every test: host (sanitizers) and Windows side (under Wine, null graphics driver), each
# tree through its CTest preset (CMakePresets.json).
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: test.sh
Installs what the tests need, builds every tree and runs every test: the host tests, the
Windows-side tests of the 64-bit program, and the 32-bit program's (only its static checks where
Wine's 32-bit half cannot run). Fails when any test fails.
USAGE
}
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
front_no_arguments "$@"
front_ready_all

# run_tests PRESET: that tree's tests through its preset; a failure is counted, not fatal.
status=0
run_tests() { ctest --preset "$1" --test-dir "$QUORVEL_BUILD/${1%-static}" || status=1; }

echo "== host tests"
run_tests host
echo "== Windows-side tests (Wine)"
# What earlier runs' simulated modules and scripts left in their temp dirs is of no use now.
rm -rf "$QUORVEL_BUILD/test-tmp"
front_server null
run_tests win
echo "== 32-bit program: end-to-end, start-up and resource tests (Wine's 32-bit half), import table"
problem="$(wine32_problem)"
if [ -z "$problem" ]; then
  run_tests win32
else
  echo "32-bit program's Windows-side tests SKIPPED: $problem; only its static checks run"
  run_tests win32-static
fi
exit $status
