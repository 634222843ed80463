#!/usr/bin/env bash
# Runs a Windows test program with the project's Wine prefix at another display scaling:
#   at-dpi.sh DPI PROGRAM [ARGS...]
# The DPI is set as Windows' display settings set it (scripts/dpi.sh: the prefix's LogPixels,
# its server restarted). The tests share the prefix, so the value it had is put back, and the
# server started again on the null driver the tests use, however the program ends: a failure,
# a hang (the program is stopped after QUORVEL_DPI_TEST_WAIT_S seconds, 200 by default, well
# within CTest's bound, which would kill this script before it could put anything back), or
# this script being asked to end. The program learns the DPI it is meant to see through
# QUORVEL_EXPECTED_DPI.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 DPI PROGRAM [ARGS...]" >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
source "$root/scripts/env.sh"
source "$root/scripts/dpi.sh"
dpi="$1"
shift
dpi_valid "$dpi" || { echo "at-dpi: $dpi is no DPI from 96 to 480" >&2; exit 2; }

# shellcheck disable=SC2317  # run at exit
back_to_the_tests_dpi() {
  dpi_restore
  "$root/scripts/wine-server.sh" start null >/dev/null
}
trap back_to_the_tests_dpi EXIT
trap 'exit 143' TERM INT
dpi_switch "$dpi"
"$root/scripts/wine-server.sh" start null >/dev/null
wait_s="${QUORVEL_DPI_TEST_WAIT_S:-200}"
status=0
QUORVEL_EXPECTED_DPI="$dpi" timeout --kill-after=5 "$wait_s" "$root/scripts/wine-run.sh" "$@" || status=$?
if [ "$status" = 124 ] || [ "$status" = 137 ]; then echo "at-dpi: $* did not end within $wait_s s; stopped" >&2; fi
exit "$status"
