#!/usr/bin/env bash
# Sets up Wine's 32-bit half (wine32:i386), which runs the 32-bit program's tests.
#
# Where the kernel runs 32-bit programs, wine32:i386 is all it takes. Where it refuses them
# ("Exec format error"), the 32-bit half runs under qemu's user-mode emulation: qemu-user 8 or
# later, the release's own where it has one (Debian 13), else from the release's backports
# (Debian 12's own qemu 7.2 spends most of a minute per Wine process in mmap), registered as the kernel's handler for i386 programs, and only then wine32:i386, whose install
# scripts already run 32-bit programs. The handler does not survive a reboot, so it is checked on
# every run. Each step says one line when it acts. Fails (status 1) with the reason when the half
# cannot be set up; the 64-bit side never needs it.
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  cat <<'USAGE'
usage: setup-wine32.sh
Sets up Wine's 32-bit half (wine32:i386), under qemu's emulation where the kernel runs no
32-bit programs. Fails with the reason when it cannot.
USAGE
  exit 0
fi
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$QUORVEL_ROOT/scripts/setup-apt.sh"

BINFMT_DIR=/proc/sys/fs/binfmt_misc
BINFMT_NAME=quorvel-i386
QEMU_I386=/usr/bin/qemu-i386
# qemu from this version on reserves Wine's address space fast enough.
QEMU_MIN_MAJOR=8
CODENAME="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"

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

# The mirror and key of the machine's own Debian source (deb822 or one-line form) for its release
# $CODENAME, so that backports come from the same place: "URI KEYRING" (KEYRING may be empty).
debian_source() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (deb && uri != "" && suites ~ "(^| )" codename "( |$)" && !found) { print uri, key; found = 1 }
        deb = 0; uri = ""; suites = ""; key = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { deb = ($0 ~ /[ \t]deb([ \t]|$)/) }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^Signed-By:/ { key = $2 }
      END { flush() }' codename="$CODENAME" "$f" | head -n1
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" {
        i = 2; key = ""
        if ($i ~ /^\[/) {
          for (; i <= NF; i++) { if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\]$/, "", key) }
                                 if ($i ~ /\]$/) { i++; break } }
        }
        if ($(i + 1) == codename) print $i, key
      }' codename="$CODENAME" "$f"
  done
}

add_backports() {
  local suite="$CODENAME-backports"
  if LC_ALL=C apt-cache policy 2>/dev/null | grep -q "a=$suite\|n=$suite"; then
    return 0
  fi
  local uri key list="/etc/apt/sources.list.d/quorvel-$suite.sources"
  read -r uri key < <(debian_source | head -n1) || true
  if [ -z "${uri:-}" ]; then
    echo "setup: no Debian ${CODENAME:-?} source in /etc/apt to add $suite beside" >&2
    return 1
  fi
  echo "setup: adding $suite from $uri (for qemu-user)"
  {
    echo "Types: deb"
    echo "URIs: $uri"
    echo "Suites: $suite"
    echo "Components: main"
    if [ -n "${key:-}" ]; then echo "Signed-By: $key"; fi
  } | as_root tee "$list" >/dev/null
  apt_update
}

# The major version of qemu-user that `apt-get install` without a target release would give
# (the epoch dropped), empty when the package sources have none.
qemu_candidate_major() {
  LC_ALL=C apt-cache policy qemu-user 2>/dev/null | awk '$1 == "Candidate:" { print $2 }' \
    | sed -n 's/^[0-9]*://; s/^\([0-9][0-9]*\)\..*/\1/p'
}

# The major version of the installed qemu-i386, empty when there is none.
qemu_installed_major() {
  is_installed qemu-user || return 0
  timeout 30 "$QEMU_I386" --version </dev/null 2>/dev/null \
    | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p' | head -n1
}

install_qemu() {
  local major
  major="$(qemu_installed_major)"
  if [ -n "$major" ] && [ "$major" -ge "$QEMU_MIN_MAJOR" ]; then
    return 0
  fi
  apt_update
  major="$(qemu_candidate_major)"
  if [ -n "$major" ] && [ "$major" -ge "$QEMU_MIN_MAJOR" ]; then
    echo "setup: installing qemu-user $major from ${CODENAME:-the release}"
    apt_install qemu-user
    return 0
  fi
  add_backports
  echo "setup: installing qemu-user from $CODENAME-backports (the release's own is ${major:-missing})"
  apt_install -t "$CODENAME-backports" qemu-user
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
