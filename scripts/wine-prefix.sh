#!/usr/bin/env bash
# Creates the project's Wine prefix on first use and sets it up:
#   wine-prefix.sh [null|x11] [COM...]
#     graphics driver: null for tests (no display), x11 for Xvfb/real displays; COM: numbers of
#     ports above 9 the caller is about to use
# COM1..COM9, and each higher port from its first use on, are mapped to links under
# $QUORVEL_SERIAL_DIR; on every run each link without a device is pointed at the placeholder
# directory, so that its port does not open.
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  cat <<'USAGE'
usage: wine-prefix.sh [null|x11] [COM...]
Creates the project's Wine prefix on first use and sets it up: the graphics driver, COM1-COM9
and the higher ports named mapped to links in the serial folder, the fonts.
USAGE
  exit 0
fi
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
graphics="${1:-null}"
first_use_ports=("${@:2}")
for n in "${first_use_ports[@]}"; do
  if ! is_com_number "$n"; then
    echo "wine-prefix: $n is no port number from $QUORVEL_FIRST_COM to $QUORVEL_LAST_COM" >&2
    exit 2
  fi
done

mkdir -p "$QUORVEL_SERIAL_DIR"
stamp="$WINEPREFIX/.quorvel-ports"
syswow64_kernel32="$WINEPREFIX/drive_c/windows/syswow64/kernel32.dll"

stop_server() { "$QUORVEL_ROOT/scripts/wine-server.sh" stop; }

# make_prefix: creates the prefix with wineboot, bounded; on any failure (Wine's error, a hang,
# the system registry missing afterwards) removes what was half made, so that the next run
# starts it afresh, and stops with Wine's output.
make_prefix() {
  local log="$QUORVEL_BUILD/wineboot.log" step="wine-prefix: creating $WINEPREFIX" ok=1
  mkdir -p "$WINEPREFIX"
  DISPLAY='' bounded "$QUORVEL_WINE_BOOT_WAIT_S" "$step" "$QUORVEL_WINE" wineboot -u >"$log" 2>&1 || ok=0
  # Creation ends with its server; its answer matters only when it does not come.
  if [ "$ok" = 1 ]; then
    bounded_quiet "$QUORVEL_WINE_BOOT_WAIT_S" "$step (its server's end)" wineserver -w >>"$log" 2>&1 \
      || { [ $? -ne 124 ] || ok=0; }
  fi
  if [ "$ok" = 0 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "$step failed; Wine said:" >&2
    tail -n 20 "$log" >&2
    stop_server
    rm -rf "$WINEPREFIX"
    exit 1
  fi
}

# Wine 8 fills the 32-bit system folder only when it creates a prefix while its 32-bit half
# runs; updating a prefix made earlier (run.sh on a new machine, before test.sh installed that
# half) leaves the folder empty. The prefix holds nothing but this script's own set-up, so such
# a prefix is made again. (The folder is looked at first: asking the 32-bit loader whether it
# starts costs a process under emulation, on every run.)
if [ -f "$WINEPREFIX/system.reg" ] && [ ! -f "$syswow64_kernel32" ] && wine32_runs; then
  echo "wine-prefix: $WINEPREFIX has no 32-bit system folder (made before Wine's 32-bit half ran); making it again" >&2
  stop_server
  rm -rf "$WINEPREFIX"
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-prefix: creating $WINEPREFIX" >&2
  make_prefix
  if [ ! -f "$syswow64_kernel32" ] && wine32_runs; then
    echo "wine-prefix: $WINEPREFIX was made without its 32-bit system folder although Wine's 32-bit half runs; see $QUORVEL_BUILD/wineboot.log" >&2
    exit 1
  fi
fi

# Wine draws the caption buttons, combo box arrows and check marks with its own Marlett font.
# Debian ships it in Wine's data folder (package fonts-wine), which this Wine does not search,
# so it is copied where Wine looks: the prefix's own Fonts folder. Only Marlett: Wine's other
# faces (Tahoma among them) would change how the pressure screen's texts are drawn.
marlett=/usr/share/wine/fonts/marlett.ttf
prefix_fonts="$WINEPREFIX/drive_c/windows/Fonts"
if [ ! -f "$marlett" ]; then
  echo "wine-prefix: $marlett is missing (package fonts-wine): caption buttons lose their glyphs" >&2
elif ! cmp -s "$marlett" "$prefix_fonts/marlett.ttf"; then
  mkdir -p "$prefix_fonts"
  cp "$marlett" "$prefix_fonts/"
fi

# reg_or_fail ARGS...: `reg` in the prefix, bounded; a failure stops the set-up with Wine's answer.
reg_or_fail() {
  local out
  if ! out="$(bounded "$QUORVEL_WINE_START_WAIT_S" "wine-prefix: reg $1 $2" "$QUORVEL_WINE" reg "$@" 2>&1)"; then
    echo "wine-prefix: reg $* failed:" >&2
    echo "$out" >&2
    exit 1
  fi
}
regset() { reg_or_fail add "$1" /v "$2" /d "$3" /f; }
# Deleting a value that is not there is fine; a Wine that hangs is not.
regdel() {
  local status=0
  bounded_quiet "$QUORVEL_WINE_START_WAIT_S" "wine-prefix: reg delete $1" \
    "$QUORVEL_WINE" reg delete "$1" /v "$2" /f || status=$?
  [ "$status" -ne 124 ] || exit 1
}

# A missing or dangling link would let Wine fall back to the machine's /dev/ttyS<n-1>. A port
# above 9 gets its link when first used, and from then on has one: the link marks it as used.
port_link="$QUORVEL_HOST_BIN/quorvel-port-link"
if [ -x "$port_link" ]; then
  for n in "${first_use_ports[@]}"; do
    [ -L "$QUORVEL_SERIAL_DIR/com$n" ] || "$port_link" detach --com "$n"
  done
  "$port_link" init
else
  echo "wine-prefix: $port_link not built yet; COM ports without a device may open until it is" >&2
fi

# mapped_ports: COM1..COM9, the ports named now and every port that has a link (used before),
# ascending, each once.
mapped_ports() {
  local link
  {
    seq 1 9
    printf '%s\n' "${first_use_ports[@]}"
    for link in "$QUORVEL_SERIAL_DIR"/com*; do
      if [ -L "$link" ] && is_com_number "${link##*/com}"; then echo "${link##*/com}"; fi
    done
  } | grep . | sort -nu | tr '\n' ' '
}

# The whole map in one `reg import`, made anew (no port of an earlier serial dir is kept): a
# `reg` call costs a Wine start, and there can be many ports. Wine's mount manager reads the
# map when the server starts (and maps at most COM255).
map_ports() {
  local file="$QUORVEL_BUILD/com-ports.reg" n
  {
    printf 'REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\n'
    for n in $1; do printf '"COM%s"="%s"\n' "$n" "$QUORVEL_SERIAL_DIR/com$n"; done
  } >"$file"
  reg_or_fail import "Z:${file//\//\\}"
}

# At every start of the prefix's server, whoever starts it (a test program, `wine reg`, run.sh),
# Wine's mount manager gives each serial device of this machine (/dev/ttyS0 on most PCs and
# virtual machines) the lowest COM number the map leaves free: it links that name in dosdevices
# and lists the port in the serial device map, which the program reads, so the program would
# offer, and open, a port of the test machine. The manager cannot link a name that is a
# directory there, and then leaves the device out altogether. So every number up to COM255 (the
# manager's last) that the map leaves free is such a directory, from before any server of the
# prefix starts: the machine's devices stay out whoever starts it and however often.
keep_machine_ports_out() {
  local n entry to_block=()
  local -A mapped=()
  for n in $1; do mapped[$n]=1; done
  for ((n = 1; n <= 255; n++)); do
    entry="$WINEPREFIX/dosdevices/com$n"
    if [ -n "${mapped[$n]:-}" ]; then
      if [ -d "$entry" ] && [ ! -L "$entry" ]; then rmdir "$entry"; fi
    elif [ -L "$entry" ] || [ ! -d "$entry" ]; then
      to_block+=("$entry")
    fi
  done
  [ ${#to_block[@]} -gt 0 ] || return 0
  rm -f "${to_block[@]}"
  mkdir -p "${to_block[@]}"
}

ports="$(mapped_ports)"
keep_machine_ports_out "$ports"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$QUORVEL_SERIAL_DIR: $ports" ]; then
  map_ports "$ports"
  # No window manager under Xvfb: unmanaged windows avoid Wine's wait on each destroy.
  regset 'HKCU\Software\Wine\X11 Driver' Managed N
  echo "$QUORVEL_SERIAL_DIR: $ports" > "$stamp"
  # The mount manager takes a changed map at the server's next start.
  stop_server
fi

# The project's fonts, for the system language Wine runs under.
"$QUORVEL_ROOT/scripts/wine-fonts.sh"

current="$(cat "$WINEPREFIX/.quorvel-graphics" 2>/dev/null || echo none)"
if [ "$current" != "$graphics" ]; then
  if [ "$graphics" = null ]; then
    regset 'HKCU\Software\Wine\Drivers' Graphics null
  else
    regdel 'HKCU\Software\Wine\Drivers' Graphics
  fi
  # The driver is chosen when the server's desktop starts: restart it.
  stop_server
  echo "$graphics" > "$WINEPREFIX/.quorvel-graphics"
fi
