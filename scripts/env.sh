# Sourced by every script: where things live and how Wine is run.
# QUORVEL_BUILD may point elsewhere to keep a second, independent set of build trees,
# Wine prefix and serial links (for example for parallel work).
QUORVEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QUORVEL_BUILD="${QUORVEL_BUILD:-$QUORVEL_ROOT/build}"
export QUORVEL_ROOT QUORVEL_BUILD
export QUORVEL_HOST_BIN="$QUORVEL_BUILD/host"
export QUORVEL_WIN_BIN="$QUORVEL_BUILD/win"
# The 32-bit program and the tests run against it (end-to-end measurement, resources).
export QUORVEL_WIN32_BIN="$QUORVEL_BUILD/win32"
# COM1..COM9 of the prefix point at links here; a port exists exactly while its link leads to
# a device (an unattached link leads to the placeholder directory "absent").
export QUORVEL_SERIAL_DIR="$QUORVEL_BUILD/serial"
export WINEPREFIX="$QUORVEL_BUILD/wineprefix"
export WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono/Gecko installers, no desktop integration.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
# Windows' ANSI code page follows the locale: zh_CN.UTF-8 gives code page 936.
export LANG=zh_CN.UTF-8
export LC_ALL=zh_CN.UTF-8
# Makes a pseudo-terminal's modem lines look like real hardware to Wine (see tools/ptyfix).
export QUORVEL_PTYFIX="$QUORVEL_HOST_BIN/libquorvel-ptyfix.so"

# Whether Wine's 32-bit half is installed and runs here (it cannot where the kernel runs no
# 32-bit programs; see setup.sh): the 32-bit program's tests run only where it does.
wine32_runs() { [ -x /usr/lib/wine/wine ] && /usr/lib/wine/wine --version >/dev/null 2>&1; }
