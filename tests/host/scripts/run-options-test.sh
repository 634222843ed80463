#!/usr/bin/env bash
# run.sh with a bad option: a reason and the usage line, status 2, and nothing installed or
# built first.   run-options-test.sh PROJECT-ROOT
set -uo pipefail
run="$1/scripts/run.sh"
failures=0
check() {
  local out status
  out="$(timeout 20 "$run" "$@" 2>&1)"
  status=$?
  if [ "$status" != 2 ] || ! grep -q '^usage: run.sh ' <<<"$out" || grep -q '^setup:' <<<"$out"; then
    echo "FAIL: run.sh $* -> status $status, said:"
    echo "$out"
    failures=$((failures + 1))
  fi
}
check --bogus
check --com
check --device
check --record
check --com ""
check --com 0
check --com 257
check --com 012
check --com x
check --com 3 --device
check --com 3 extra
check --dpi
check --dpi 95
check --dpi 481
check --dpi 1.5
check --dpi 0144
check --locale
check --locale ""
check --locale xx_XX.UTF-8
check --locale zh_TW.BIG5-nonesuch
check --locale '../zh_TW.UTF-8'
help="$(timeout 20 "$run" --help)" || { echo "FAIL: run.sh --help failed"; failures=$((failures + 1)); }
grep -q 'run.sh \[--com N\]' <<<"$help" || { echo "FAIL: run.sh --help shows no usage"; failures=$((failures + 1)); }
[ "$failures" = 0 ] && echo "run.sh options: all refused with the usage line"
exit "$failures"
