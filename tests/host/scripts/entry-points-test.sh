#!/usr/bin/env bash
# Every entry point answers --help with its usage line first (status 0), and refuses a wrong
# call with the reason and that usage line (status 2) before it installs or builds anything.
#   entry-points-test.sh PROJECT-ROOT
set -uo pipefail
scripts="$1/scripts"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# SCRIPT WRONG-ARGS...: the script's help, then the script called wrongly.
check() {
  local script="$1" out status
  shift
  out="$(timeout 20 "$scripts/$script" --help 2>&1)"
  status=$?
  [ "$status" = 0 ] || fail "$script --help -> status $status"
  grep -q "^usage: $script" <<<"$(head -n 1 <<<"$out")" ||
    fail "$script --help does not start with its usage line: $(head -n 1 <<<"$out")"
  out="$(timeout 20 "$scripts/$script" "$@" 2>&1)"
  status=$?
  if [ "$status" != 2 ] || ! grep -q "^usage: $script" <<<"$out" || grep -q '^setup:' <<<"$out"; then
    fail "$script $* -> status $status, said: $out"
  fi
}

check test.sh extra
check package.sh extra
check screenshot.sh extra
check guide.sh --bogus
check fuzz.sh 10s
check bench.sh bogus
check bench.sh serial 0
check soak.sh --bogus
check soak.sh --minutes x
check build.sh bogus
check setup.sh bogus
check wine-server.sh bogus
[ "$failures" = 0 ] && echo "entry points: help and wrong calls answered as they should"
exit "$failures"
