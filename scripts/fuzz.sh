#!/usr/bin/env bash
# Builds the frame assembler's libFuzzer target with clang (address and undefined-behaviour
# sanitizers) into $QUORVEL_BUILD/fuzz/ and runs it for a bounded time.
#
#   fuzz.sh [SECONDS]     run time in seconds, 60 by default
#
# The corpus grows in $QUORVEL_BUILD/fuzz/corpus and is kept between runs; a failing input is
# saved in fuzz/artifacts/ as crash-* and the exit status is non-zero. The log is fuzz/fuzz.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

seconds="${1:-60}"
case "$seconds" in
  -h|--help) sed -n '2,8p' "$0"; exit 0 ;;
  ''|*[!0-9]*) echo "fuzz.sh: run time must be a whole number of seconds, got '$seconds'" >&2; exit 2 ;;
esac
if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang++ is missing; run scripts/setup.sh" >&2
  exit 2
fi

out="$QUORVEL_BUILD/fuzz"
corpus="$out/corpus"
bin="$out/assembler-fuzz"
mkdir -p "$corpus" "$out/artifacts"

clang++ -std=c++17 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror \
  -I"$QUORVEL_ROOT" \
  "$QUORVEL_ROOT"/protocol/*.cpp "$QUORVEL_ROOT/tests/fuzz/AssemblerFuzz.cpp" -o "$bin"

# Seeds: each report kind, a doubled sync byte, a short frame, a command echoed back, a frame
# cut short before a whole one, a stray header before a frame.
seed() { printf "$2" >"$corpus/seed-$1"; }
seed pressure '\xff\xcd\x05\x5d\x54\x01\x03'
seed result '\xff\xcd\x08\xed\x55\x80\x78\x00\x50\x48'
seed error '\xff\xcd\x04\x5b\x56\x01'
seed resync '\x00\xff\xff\xcd\x05\x5d\x54\x01\x03'
seed short-pressure '\xff\xcd\x05\x5d\x54\x01\x03\xff\xcd\x03\x57\x54'
seed command '\xff\xcd\x03\xa3\xa0'
seed cut-result '\xff\xcd\x08\x6d\x55\x00\x78\xff\xcd\x08\x6d\x55\x00\x78\x00\x50\x48'
seed stray-header '\xff\xcd\xff\xcd\x04\x61\x56\x07'

echo "fuzz.sh: running $bin for $seconds s (log: $out/fuzz.log)"
status=0
"$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=512 \
  -dict="$QUORVEL_ROOT/tests/fuzz/assembler.dict" -artifact_prefix="$out/artifacts/" \
  -print_final_stats=1 "$corpus" >"$out/fuzz.log" 2>&1 || status=$?
# The last coverage line, the run count and the final figures; a failure's own report.
grep -E ' cov: ' "$out/fuzz.log" | tail -n 1 || true
grep -E '^Done [0-9]+ runs|^stat::|assembler fuzz:|ERROR: ' "$out/fuzz.log" || tail -n 20 "$out/fuzz.log"
if [ "$status" -ne 0 ]; then
  echo "fuzz.sh: the fuzzer found a failure (exit $status); see $out/fuzz.log" >&2
fi
exit "$status"
