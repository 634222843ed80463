#!/usr/bin/env bash
# Runs a Windows test program with the project's Wine prefix at another display scaling:
#   at-dpi.sh DPI PROGRAM [ARGS...]
# The DPI is set as Windows' display settings set it (Wine: HKCU\Control Panel\Desktop,
# LogPixels; the prefix's server is restarted, as the value is read when it starts). The tests
# share the prefix, so the value it had is put back (and the server restarted on the null
# driver the tests use) however the program ends, a failure or a hang included. The program
# learns the DPI it is meant to see through QUORVEL_EXPECTED_DPI.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 DPI PROGRAM [ARGS...]" >&2; exit 2; }
dpi="$1"
shift
[[ "$dpi" =~ ^[1-9][0-9]{1,2}$ ]] || { echo "at-dpi: $dpi is no DPI" >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
source "$root/scripts/dpi.sh"

dpi_switch "$dpi" || exit 1
trap 'dpi_restore' EXIT
status=0
QUORVEL_EXPECTED_DPI="$dpi" "$root/scripts/wine-run.sh" "$@" || status=$?
exit $status
