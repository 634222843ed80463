#!/usr/bin/env bash
# The program's Windows Installer packages, from the one WiX source beside this script.
#   msi.sh version
#     the packages' version: MAJOR.MINOR.PATCH of res/version.h. Windows Installer compares no
#     more than these three fields, so the fourth (BUILD) stays in the programs' version record
#     only: a package that IT should see as newer raises PATCH at least.
#   msi.sh product-code ARCH VERSION
#     the package's ProductCode (see below)
#   msi.sh package-code ARCH VERSION COMMIT
#     the package's package code (see below)
#   msi.sh build ARCH VERSION PROGRAM GUIDE OUT
#     builds OUT (ARCH x64 or x86) holding PROGRAM as quorvel.exe and GUIDE as quorvel-guide.html
# A package is the same, byte for byte, for the same inputs: its times are the commit's
# (SOURCE_DATE_EPOCH, seconds since 1970) and its package code comes from the commit
# (QUORVEL_COMMIT); both default to those of the checkout's last commit (git).
# Needs wixl and msibuild (packages wixl, msitools), python3, and python3-gi with
# gir1.2-libmsi-1.0 (package/msi-summary.py, package/msi-text.py).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
source "$root/scripts/defines.sh"

die() { echo "msi.sh: $*" >&2; exit 1; }

# version_field NAME: the number #defined as QUORVEL_VERSION_NAME in res/version.h.
version_field() {
  local value
  value="$(header_define "$root/res/version.h" "QUORVEL_VERSION_$1")"
  [ -n "$value" ] || die "no QUORVEL_VERSION_$1 in res/version.h"
  echo "$value"
}

package_version() {
  local major minor patch
  major="$(version_field MAJOR)"
  minor="$(version_field MINOR)"
  patch="$(version_field PATCH)"
  # The limits of a ProductVersion: Windows Installer refuses or wraps anything above them.
  if [ "$major" -gt 255 ] || [ "$minor" -gt 255 ] || [ "$patch" -gt 65535 ]; then
    die "version $major.$minor.$patch is beyond what Windows Installer holds (255.255.65535)"
  fi
  echo "$major.$minor.$patch"
}

# The ProductCode is new for every version and the same for every build of one version, so a
# rebuilt package of an installed version is taken as that product (nothing changes) and never
# becomes a second entry beside it. Derived (name-based UUID) from the architecture and version.
product_code() {
  python3 -c 'import sys, uuid
ns = uuid.UUID("9B0B7E0C-5D35-4F8C-9B53-0C1D6A1F2E47")
print(str(uuid.uuid5(ns, "quorvel " + sys.argv[1] + " " + sys.argv[2])).upper())' "$1" "$2"
}

# The package code names one package build: Windows Installer takes two packages with the same
# code as the same file. Derived (name-based UUID) from architecture, version and commit, so a
# rebuild of one commit gives the same package, and every commit a package of its own.
package_code() {
  python3 -c 'import sys, uuid
ns = uuid.UUID("2F0C6D7E-8A41-4B5B-B3C9-6E1D0F7A9C35")
print("{" + str(uuid.uuid5(ns, "quorvel package " + " ".join(sys.argv[1:]))).upper() + "}")' "$1" "$2" "$3"
}

# The release's time and commit, where the caller did not give them: the checkout's last commit.
release_inputs() {
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null)" || die "no SOURCE_DATE_EPOCH, and $root is no git checkout"
  fi
  if [ -z "${QUORVEL_COMMIT:-}" ]; then
    QUORVEL_COMMIT="$(git -C "$root" rev-parse HEAD 2>/dev/null)" || die "no QUORVEL_COMMIT, and $root is no git checkout"
  fi
  [[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || die "SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH is not a number of seconds"
}

# The window's caption, as res/texts.h spells it (UTF-8).
caption() {
  local text
  text="$(header_define "$root/res/texts.h" QUORVEL_WINDOW_CAPTION)"
  [ -n "$text" ] || die "no QUORVEL_WINDOW_CAPTION in res/texts.h"
  echo "$text"
}

# The build's staging folder, removed however the script ends.
stage=""
trap '[ -z "$stage" ] || rm -rf "$stage"' EXIT

build() {
  local arch="$1" version="$2" program="$3" guide="$4" out="$5" status=0
  case "$arch" in x64|x86) ;; *) die "architecture $arch is neither x64 nor x86" ;; esac
  [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || die "version $version is not MAJOR.MINOR.PATCH"
  [ -f "$program" ] || die "no program $program"
  [ -f "$guide" ] || die "no guide $guide"
  release_inputs
  out="$(realpath -m "$out")"
  stage="$(mktemp -d)"
  cp "$program" "$stage/quorvel.exe"
  cp "$guide" "$stage/quorvel-guide.html"
  cp "$root/res/app.ico" "$stage/quorvel.ico"
  # The embedded cabinet keeps each file's time (as local time): the commit's, in UTC.
  touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
  rm -f "$out"
  # wixl reads its sources from the folder it runs in; it says "unimplemented" for parts of
  # the schema it passes over, which is not an error.
  (cd "$stage" && TZ=UTC wixl -a "$arch" -o "$out" \
    -D Arch="$arch" -D Version="$version" -D ProductCode="$(product_code "$arch" "$version")" \
    -D Program=quorvel.exe -D Guide=quorvel-guide.html -D Icon=quorvel.ico \
    "$here/quorvel.wxs" 2>&1 | { grep -v 'builder.vala.*unimplemented' || true; } >&2) || status=$?
  [ "$status" -eq 0 ] && [ -f "$out" ] || die "wixl did not build $out"
  # wixl keeps only ASCII texts (it drops or crashes on others, whatever code page it is given):
  # the package's code page is set to 950 first, then the shortcut takes the window's caption.
  printf '\r\n\r\n950\t_ForceCodepage\r\n' >"$stage/_ForceCodepage.idt"
  (cd "$stage" && msibuild "$out" -i _ForceCodepage.idt) || die "msibuild could not set the code page of $out"
  # The caption goes in as a query's parameter, not spliced into its SQL (msi-text.py).
  /usr/bin/python3 "$here/msi-text.py" "$out" Shortcut Name Shortcut StartMenuShortcut "$(caption)" \
    || die "could not name the shortcut of $out"
  # Last, as writing the package stamps its summary: the package code and the commit's time in
  # place of wixl's random code and the time of the build.
  /usr/bin/python3 "$here/msi-summary.py" "$out" "$(package_code "$arch" "$version" "$QUORVEL_COMMIT")" "$SOURCE_DATE_EPOCH" \
    || die "could not set the summary of $out"
}

case "${1:-}" in
  version) package_version ;;
  product-code) [ $# -eq 3 ] || die "usage: msi.sh product-code ARCH VERSION"; product_code "$2" "$3" ;;
  package-code) [ $# -eq 4 ] || die "usage: msi.sh package-code ARCH VERSION COMMIT"; package_code "$2" "$3" "$4" ;;
  build) [ $# -eq 6 ] || die "usage: msi.sh build ARCH VERSION PROGRAM GUIDE OUT"; build "${@:2}" ;;
  -h|--help) echo "usage: msi.sh version | product-code ARCH VERSION | package-code ARCH VERSION COMMIT | build ARCH VERSION PROGRAM GUIDE OUT" ;;
  *) die "usage: msi.sh version | product-code ARCH VERSION | package-code ARCH VERSION COMMIT | build ARCH VERSION PROGRAM GUIDE OUT" ;;
esac
