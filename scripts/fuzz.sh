#!/usr/bin/env bash
# The frame assembler's fuzz target (tests/fuzz), run for longer than the host tests' short run.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: fuzz.sh [SECONDS]
Builds the frame assembler's libFuzzer target in the host tree and runs it for SECONDS (60 by
default). The corpus grows in $QUORVEL_BUILD/fuzz/corpus and is kept between runs; a failing
input is saved in $QUORVEL_BUILD/fuzz/artifacts/ as crash-* and the status is non-zero. The log
is $QUORVEL_BUILD/fuzz/fuzz.log.
USAGE
}
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
front_options "$@"
seconds="${1:-60}"
case "$seconds" in
  ''|*[!0-9]*) front_usage_error "run time must be a whole number of seconds, not '$seconds'" ;;
esac
front_build host >/dev/null

fuzz_tree="$QUORVEL_HOST_BIN/tests/fuzz"
bin="$fuzz_tree/quorvel-assembler-fuzz"
front_needs "$bin"
# The options every run shares, as the tree's CMake wrote them.
IFS=";" read -r -a options <"$fuzz_tree/fuzz-options" || true  # one line, no line end
out="$QUORVEL_BUILD/fuzz"
mkdir -p "$out/corpus" "$out/artifacts"

echo "fuzz.sh: running $bin for $seconds s (log: $out/fuzz.log)"
status=0
"$bin" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$out/artifacts/" -print_final_stats=1 \
  "$out/corpus" "$QUORVEL_ROOT/tests/fuzz/seeds" >"$out/fuzz.log" 2>&1 || status=$?
# The last coverage line, the run count and the final figures; a failure's own report.
grep -E ' cov: ' "$out/fuzz.log" | tail -n 1 || true
grep -E '^Done [0-9]+ runs|^stat::|assembler fuzz:|ERROR: ' "$out/fuzz.log" || tail -n 20 "$out/fuzz.log"
if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: the fuzzer found a failure (exit $status); see $out/fuzz.log" >&2
fi
exit "$status"
