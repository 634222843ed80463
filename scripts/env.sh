# shellcheck shell=bash
# Sourced by every script: where things live and how Wine is run.
# QUORVEL_BUILD may point elsewhere to keep a second, independent set of build trees,
# Wine prefix and serial links (for example for parallel work).
# Sourced, never run: run, it only says what it is (status 0 for --help).
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "usage: source scripts/env.sh   (where things live, and the one way Wine runs a program of ours)"; [ "${1:-}" = --help ]; exit; }
QUORVEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUORVEL_BUILD="${QUORVEL_BUILD:-$QUORVEL_ROOT/build}"
export QUORVEL_ROOT QUORVEL_BUILD
export QUORVEL_HOST_BIN="$QUORVEL_BUILD/host"
export QUORVEL_WIN_BIN="$QUORVEL_BUILD/win"
# The 32-bit program and the tests run against it (end-to-end measurement, resources).
export QUORVEL_WIN32_BIN="$QUORVEL_BUILD/win32"
# The COM numbers the scripts and tools accept (QUORVEL_FIRST_COM, QUORVEL_LAST_COM): one place
# for both, tools/port-common/com-range.
# shellcheck source=../tools/port-common/com-range
source "$QUORVEL_ROOT/tools/port-common/com-range"
# is_com_number TEXT: TEXT is a port number within that range, written plainly.
is_com_number() {
  [[ "$1" =~ ^[1-9][0-9]{0,2}$ ]] && [ "$1" -ge "$QUORVEL_FIRST_COM" ] && [ "$1" -le "$QUORVEL_LAST_COM" ]
}
# The prefix's COM ports point at links here (COM1..COM9 always, a higher port from its first
# use on); a port exists exactly while its link leads to a device (an unattached link leads to
# the placeholder directory "absent").
export QUORVEL_SERIAL_DIR="$QUORVEL_BUILD/serial"
# QUORVEL_OWN_PREFIX: a prefix its caller made and keeps as it is (the package tests' stand-in for
# an operator's clean PC): used instead of the project's, which is neither made nor given the
# project's fonts there.
export WINEPREFIX="${QUORVEL_OWN_PREFIX:-$QUORVEL_BUILD/wineprefix}"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono/Gecko installers, no desktop integration.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
# Windows' ANSI code page (the system language) follows the locale: zh_CN.UTF-8 gives code page
# 936, the tests' own. QUORVEL_LOCALE names another, generated one (run.sh --locale, the locale
# tests): zh_TW.UTF-8 gives 950, en_US.UTF-8 1252, ja_JP.UTF-8 932.
export QUORVEL_LOCALE="${QUORVEL_LOCALE:-zh_CN.UTF-8}"
export LANG="$QUORVEL_LOCALE"
export LC_ALL="$QUORVEL_LOCALE"
# The preload libraries built for Wine's 32-bit half (tools/ptyfix, tools/trapfix).
export QUORVEL_LINUX32_BIN="$QUORVEL_BUILD/linux32"
# LD_PRELOAD for Wine processes of either half: ld.so expands $LIB to the process's own library
# folder (lib/x86_64-linux-gnu, lib/i386-linux-gnu), where build.sh links that half's builds.
export QUORVEL_PRELOAD_DIR="$QUORVEL_BUILD/preload"
export QUORVEL_WINE_PRELOAD="$QUORVEL_PRELOAD_DIR/\$LIB/libquorvel-ptyfix.so $QUORVEL_PRELOAD_DIR/\$LIB/libquorvel-trapfix.so"

# Every Wine call of ours names the 64-bit loader: it starts 32- and 64-bit programs alike in the
# one 64-bit prefix. Debian's `wine` launcher picks the 32-bit loader whenever Wine's 32-bit half
# is installed, and where that half cannot start, every program (64-bit ones too) then fails.
# WINELOADER is what Wine re-executes, and what it derives the 32-bit loader's name from.
export QUORVEL_WINE="${QUORVEL_WINE:-/usr/lib/wine/wine64}"
export WINELOADER="$QUORVEL_WINE"
# Wine's 32-bit loader: only asked whether it starts (the 32-bit half is installed and runs).
QUORVEL_WINE32="${QUORVEL_WINE32:-/usr/lib/wine/wine}"

# use_wine_preload: Wine processes started from here on, and a server they start, get the
# preload libraries of whichever half runs them (once build.sh has linked them).
use_wine_preload() {
  if [ -d "$QUORVEL_PRELOAD_DIR/lib" ]; then export LD_PRELOAD="$QUORVEL_WINE_PRELOAD"; fi
}
# The project's font settings hold for one system language at a time (scripts/wine-fonts.sh):
# the stamp names the one they were last set for. Version 4: set per language.
QUORVEL_FONTS_STAMP="$WINEPREFIX/.quorvel-fonts"
quorvel_fonts_key() { echo "5 $QUORVEL_LOCALE${QUORVEL_ACTIVE_CODE_PAGE:+ $QUORVEL_ACTIVE_CODE_PAGE}"; }
# wine_exec EXE [ARGS...]: the one way a Windows program of ours is started: in the project's
# prefix (made for tests first when there is none), by the 64-bit loader, with the preload
# libraries, the project's fonts set for the system language it runs under. The shell becomes
# the program.
# In a prefix of the caller's own (QUORVEL_OWN_PREFIX) only the loader and the libraries.
wine_exec() {
  if [ -z "${QUORVEL_OWN_PREFIX:-}" ]; then
    if [ ! -f "$WINEPREFIX/system.reg" ]; then "$QUORVEL_ROOT/scripts/wine-prefix.sh" null; fi
    if [ "$(cat "$QUORVEL_FONTS_STAMP" 2>/dev/null)" != "$(quorvel_fonts_key)" ]; then
      "$QUORVEL_ROOT/scripts/wine-fonts.sh" || return 1
    fi
  fi
  use_wine_preload
  exec "$QUORVEL_WINE" "$@"
}
# wine_program EXE [ARGS...]: the same in a subshell, whose pid `wine_program … &` leaves in $!.
wine_program() { (wine_exec "$@"); }

# Bounds, in seconds, of the Wine calls the scripts wait for: making or updating a prefix
# (wineboot and its server's end; 24 to 60 s measured on a new machine, more under emulation),
# one call that starts the prefix's server and a program in it, and one short call (reg, a
# server's -p/-k/-w) to a server that is up.
QUORVEL_WINE_BOOT_WAIT_S="${QUORVEL_WINE_BOOT_WAIT_S:-300}"
QUORVEL_WINE_START_WAIT_S="${QUORVEL_WINE_START_WAIT_S:-120}"
QUORVEL_WINE_CALL_WAIT_S="${QUORVEL_WINE_CALL_WAIT_S:-60}"

# bounded SECONDS STEP COMMAND...: a Wine call that must end within SECONDS. A Wine that hangs
# (a server that never answers, a wineboot waiting on a dialog nobody sees) would otherwise hang
# whatever called it, the Quick start included: past the bound it is killed, STEP is named, and
# the status is 124. No input: nothing of ours answers Wine on the terminal.
bounded() {
  local seconds="$1" step="$2" status=0
  shift 2
  timeout --kill-after=5 "$seconds" "$@" </dev/null || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "$step: Wine did not answer within $seconds s (${1##*/} ${2:-}); stopped" >&2
    return 124
  fi
  return "$status"
}
# bounded_quiet SECONDS STEP COMMAND...: the same for a call whose own answer is of no interest
# (a server that is already running, or none to stop): its output is shown only when it hung.
# Kept in a file, not read from a pipe: a server the call leaves running inherits the output and
# would hold a pipe open for as long as it lives.
bounded_quiet() {
  local out status=0
  out="$(mktemp)"
  bounded "$@" >"$out" 2>&1 || status=$?
  if [ "$status" -eq 124 ]; then cat "$out" >&2; fi
  rm -f "$out"
  return "$status"
}

# Why Wine's 32-bit half cannot run the 32-bit program's tests here; nothing when it can.
wine32_problem() {
  if [ ! -x "$QUORVEL_WINE32" ]; then
    echo "Wine's 32-bit half (wine32:i386) is not installed"
  elif ! timeout --kill-after=5 "$QUORVEL_WINE_CALL_WAIT_S" "$QUORVEL_WINE32" --version </dev/null >/dev/null 2>&1; then
    echo "Wine's 32-bit loader does not start (this kernel runs no 32-bit programs, and no handler for them is registered)"
  elif [ ! -f "$QUORVEL_LINUX32_BIN/libquorvel-trapfix.so" ]; then
    echo "the 32-bit preload libraries are not built (scripts/build.sh)"
  fi
}
wine32_runs() { [ -z "$(wine32_problem)" ]; }
