#!/usr/bin/env bash
# The prefix's set-up and its server's start and stop against a Wine that hangs at one step: each
# ends within its bound with a message naming the step and a non-zero status, and a half-made
# prefix is not left behind. And a prefix made before Wine's 32-bit half ran is made again.
#   wine-bounds-test.sh PROJECT-ROOT
set -uo pipefail
root="$1"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# A stand-in for Wine's loader and server. FAKE_HANG names the one step that never answers
# (wineboot, reg, cmd, server-p, server-w); wineboot makes a prefix, with the 32-bit system
# folder when FAKE_WOW64 is 1.
mkdir -p "$tmp/bin"
cat >"$tmp/bin/wine64" <<'FAKE'
#!/usr/bin/env bash
[ "${FAKE_HANG:-}" = "$1" ] && exec sleep 60
if [ "$1" = wineboot ]; then
  mkdir -p "$WINEPREFIX/drive_c/windows/syswow64"
  touch "$WINEPREFIX/system.reg"
  [ "${FAKE_WOW64:-0}" = 1 ] && touch "$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll"
fi
exit 0
FAKE
# A started server stays behind with the output it was given, as Wine's does.
cat >"$tmp/bin/wineserver" <<'FAKE'
#!/usr/bin/env bash
[ "${FAKE_HANG:-}" = "server$1" ] && exec sleep 60
[ "$1" = -p ] && { sleep 20 & }
exit 0
FAKE
cat >"$tmp/bin/wine32" <<'FAKE'
#!/usr/bin/env bash
echo wine-8.0
FAKE
chmod +x "$tmp/bin/"*
export PATH="$tmp/bin:$PATH" QUORVEL_WINE="$tmp/bin/wine64" QUORVEL_WINE32="$tmp/none"
export QUORVEL_WINE_BOOT_WAIT_S=2 QUORVEL_WINE_START_WAIT_S=2 QUORVEL_WINE_CALL_WAIT_S=2

# expect_hang NAME SAID-PATTERN COMMAND...: COMMAND fails within 12 s and says SAID-PATTERN.
expect_hang() {
  local name="$1" pattern="$2" start=$SECONDS status=0
  shift 2
  "$@" >"$tmp/said" 2>&1 || status=$?
  [ "$status" -ne 0 ] || fail "$name: status 0 against a hanging Wine"
  [ $((SECONDS - start)) -le 12 ] || fail "$name: took $((SECONDS - start)) s"
  grep -q -- "$pattern" "$tmp/said" || fail "$name: said $(cat "$tmp/said")"
}

new_build() { export QUORVEL_BUILD="$tmp/build-$1"; rm -rf "$QUORVEL_BUILD"; }
prefix() { echo "$QUORVEL_BUILD/wineprefix"; }

new_build boot
FAKE_HANG=wineboot expect_hang "wineboot" "wine-prefix: creating .*did not answer within 2 s" \
  "$root/scripts/wine-prefix.sh" null
[ ! -e "$(prefix)" ] || fail "a prefix whose creation hung was left behind"

new_build reg
FAKE_HANG=reg expect_hang "reg" "wine-prefix: reg [a-z]* .*did not answer within 2 s" \
  "$root/scripts/wine-prefix.sh" null

new_build cmd
FAKE_HANG=cmd expect_hang "warming" "wine-server: warming the prefix's server.*did not answer" \
  "$root/scripts/wine-server.sh" start null

new_build server
FAKE_HANG=server-p expect_hang "server start" "wine-server: starting the prefix's server.*did not answer" \
  "$root/scripts/wine-server.sh" start null

# Stopping is best effort: a server that never ends is reported, and the caller goes on.
start=$SECONDS
FAKE_HANG=server-w "$root/scripts/wine-server.sh" stop >"$tmp/said" 2>&1 || fail "stop failed"
[ $((SECONDS - start)) -le 12 ] || fail "stop took $((SECONDS - start)) s"
grep -q "waiting for the prefix's server to end.*did not answer" "$tmp/said" || fail "stop said $(cat "$tmp/said")"

# A server left running after its start holds none of the scripts' waits.
new_build daemon
start=$SECONDS
"$root/scripts/wine-server.sh" start null >"$tmp/said" 2>&1 || fail "start failed: $(cat "$tmp/said")"
[ $((SECONDS - start)) -le 12 ] || fail "a server left running held the start for $((SECONDS - start)) s"

# A prefix made while the 32-bit half did not run, then set up again once it runs.
new_build wow64
"$root/scripts/wine-prefix.sh" null >/dev/null 2>&1 || fail "set-up of a new prefix failed"
touch "$(prefix)/made-before"
export QUORVEL_WINE32="$tmp/bin/wine32" FAKE_WOW64=1
mkdir -p "$QUORVEL_BUILD/linux32" && touch "$QUORVEL_BUILD/linux32/libquorvel-trapfix.so"
"$root/scripts/wine-prefix.sh" null >"$tmp/said" 2>&1 || fail "the prefix was not made again: $(cat "$tmp/said")"
grep -q "has no 32-bit system folder .*making it again" "$tmp/said" || fail "remaking said $(cat "$tmp/said")"
[ ! -e "$(prefix)/made-before" ] || fail "the old prefix was kept"
[ -f "$(prefix)/drive_c/windows/syswow64/kernel32.dll" ] || fail "the new prefix has no 32-bit system folder"
"$root/scripts/wine-prefix.sh" null >"$tmp/said" 2>&1 || fail "a complete prefix failed its set-up"
! grep -q "making it again" "$tmp/said" || fail "a complete prefix was made again"

[ "$failures" = 0 ] && echo "wine bounds: every Wine call ended within its bound; an old prefix was made again"
exit "$failures"
