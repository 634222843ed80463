#!/usr/bin/env bash
# The scene runner's waits end within their bounds: a condition that never holds, a line that
# never comes up, a process that ignores being asked to end.   scene-runner-test.sh PROJECT-ROOT
set -uo pipefail
source "$1/scripts/scene.sh"
front_name=scene-runner-test
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# elapsed_within SECONDS COMMAND...: COMMAND's status, failing the test when it took longer.
elapsed_within() {
  local bound="$1" start=$SECONDS status
  shift
  "$@"
  status=$?
  [ $((SECONDS - start)) -le "$bound" ] || fail "$* took $((SECONDS - start)) s, more than $bound s"
  return $status
}

elapsed_within 3 wait_until 1 false && fail "wait_until held for a condition that never holds"
elapsed_within 1 wait_until 5 true || fail "wait_until missed a condition that holds"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
SCENE_LINK_WAIT_S=1
scene_line_pids=()
elapsed_within 3 scene_line "a line" "$tmp/never" sleep 30 2>"$tmp/said" && fail "scene_line came up without a link"
grep -qx 'scene-runner-test: a line did not come up within 1 s' "$tmp/said" || fail "scene_line said: $(cat "$tmp/said")"
[ "${#scene_line_pids[@]}" = 1 ] || fail "scene_line kept ${#scene_line_pids[@]} pids"
elapsed_within 3 end_process "${scene_line_pids[0]}"
has_ended "${scene_line_pids[0]}" || fail "end_process left the line process running"

SCENE_EXIT_WAIT_S=1
bash -c 'trap "" TERM; while :; do sleep 0.1; done' &
stubborn=$!
elapsed_within 4 end_process "$stubborn"
has_ended "$stubborn" || fail "end_process left a process that ignores TERM running"

sleep 0.2 &
quick=$!
elapsed_within 2 end_process "$quick" 5
has_ended "$quick" || fail "end_process left a process that ends by itself running"

[ "$failures" = 0 ] && echo "scene runner: every wait ended within its bound"
exit "$failures"
