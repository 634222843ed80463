#!/usr/bin/env bash
# Sets up Wine's 32-bit half (wine32:i386), which runs the 32-bit program's tests.
#
# Where the kernel runs 32-bit programs, wine32:i386 is all it takes. Where it refuses them
# ("Exec format error"), the 32-bit half runs under qemu's user-mode emulation: qemu-user from
# bookworm-backports (Debian 12's own qemu spends most of a minute per Wine process in mmap),
# registered as the kernel's handler for i386 programs, and only then wine32:i386, whose install
# scripts already run 32-bit programs. The handler does not survive a reboot, so it is checked on
# every run. Each step says one line when it acts. Fails (status 1) with the reason when the half
# cannot be set up; the 64-bit side never needs it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$QUORVEL_ROOT/scripts/setup-apt.sh"

BINFMT_DIR=/proc/sys/fs/binfmt_misc
BINFMT_NAME=quorvel-i386
QEMU_I386=/usr/bin/qemu-i386

# The smallest 32-bit x86 program there is: it exits with 0.
runs_32bit_programs() {
  local probe status=0
  probe="$(mktemp)"
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >"$probe"
  chmod +x "$probe"
  # Bounded: an emulator that hangs must not hold the set-up.
  timeout --kill-after=5 30 "$probe" </dev/null 2>/dev/null || status=$?
  rm -f "$probe"
  return "$status"
}

# The mirror and key of the machine's own Debian 12 source (deb822 or one-line form), so that
# backports come from the same place: "URI KEYRING" (KEYRING may be empty).
debian_source() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (deb && uri != "" && suites ~ /(^| )bookworm( |$)/ && !found) { print uri, key; found = 1 }
        deb = 0; uri = ""; suites = ""; key = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { deb = ($0 ~ /[ \t]deb([ \t]|$)/) }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^Signed-By:/ { key = $2 }
      END { flush() }' "$f" | head -n1
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" {
        i = 2; key = ""
        if ($i ~ /^\[/) {
          for (; i <= NF; i++) { if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\]$/, "", key) }
                                 if ($i ~ /\]$/) { i++; break } }
        }
        if ($(i + 1) == "bookworm") print $i, key
      }' "$f"
  done
}

add_backports() {
  if apt-cache policy 2>/dev/null | grep -q 'a=bookworm-backports\|n=bookworm-backports'; then
    return 0
  fi
  local uri key list=/etc/apt/sources.list.d/quorvel-bookworm-backports.sources
  read -r uri key < <(debian_source | head -n1) || true
  if [ -z "${uri:-}" ]; then
    echo "setup: no Debian 12 (bookworm) source in /etc/apt to add bookworm-backports beside" >&2
    return 1
  fi
  echo "setup: adding bookworm-backports from $uri (for qemu-user)"
  {
    echo "Types: deb"
    echo "URIs: $uri"
    echo "Suites: bookworm-backports"
    echo "Components: main"
    if [ -n "${key:-}" ]; then echo "Signed-By: $key"; fi
  } | as_root tee "$list" >/dev/null
  apt_update
}

install_qemu() {
  if is_installed qemu-user && timeout 30 "$QEMU_I386" --version </dev/null 2>/dev/null | grep -qE 'version ([1-9][0-9]|[89])\.'; then
    return 0
  fi
  # The release's own qemu where it is fast enough (Debian 13's 10.0); Debian 12's 7.2 is not.
  local candidate
  candidate="$(LC_ALL=C apt-cache policy qemu-user 2>/dev/null | awk '/Candidate:/ {print $2}')"
  candidate="${candidate#*:}"
  if [[ "${candidate%%.*}" =~ ^[0-9]+$ ]] && [ "${candidate%%.*}" -ge 8 ]; then
    echo "setup: installing qemu-user $candidate"
    apt_install qemu-user
    return 0
  fi
  add_backports
  echo "setup: installing qemu-user from bookworm-backports"
  apt_install -t bookworm-backports qemu-user
}

# i386 ELF executables (e_ident class 32-bit, little-endian; e_machine EM_386) go to qemu. Flag F:
# the interpreter is opened now, so it serves every mount namespace and chroot too.
register_binfmt() {
  if [ -e "$BINFMT_DIR/$BINFMT_NAME" ] && grep -qx enabled "$BINFMT_DIR/$BINFMT_NAME"; then
    return 0
  fi
  if [ ! -e "$BINFMT_DIR/register" ]; then
    as_root mount -t binfmt_misc binfmt_misc "$BINFMT_DIR" 2>/dev/null || true
  fi
  if [ ! -w "$BINFMT_DIR/register" ] && [ "$(id -u)" -eq 0 ]; then
    echo "setup: $BINFMT_DIR cannot be written: no handler for 32-bit programs can be registered" >&2
    return 1
  fi
  if [ -e "$BINFMT_DIR/$BINFMT_NAME" ]; then
    echo "setup: enabling the i386 program handler ($QEMU_I386)"
    echo 1 | as_root tee "$BINFMT_DIR/$BINFMT_NAME" >/dev/null
    return 0
  fi
  echo "setup: registering $QEMU_I386 as the kernel's handler for i386 programs"
  local magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  local mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  if ! printf '%s' ":$BINFMT_NAME:M::$magic:$mask:$QEMU_I386:F" | as_root tee "$BINFMT_DIR/register" >/dev/null; then
    echo "setup: the kernel refused $QEMU_I386 as the handler for i386 programs" >&2
    return 1
  fi
}

install_wine32() {
  is_installed wine32:i386 && return 0
  echo "setup: installing wine32:i386 (Wine's 32-bit half)"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  apt_update
  apt_install wine32:i386
}

if runs_32bit_programs; then
  install_wine32
  exit 0
fi
install_qemu
register_binfmt
runs_32bit_programs || { echo "setup: the i386 handler is registered, yet a 32-bit program still does not run" >&2; exit 1; }
install_wine32
