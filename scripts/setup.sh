#!/usr/bin/env bash
# Installs what the project needs from Debian's packages.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
source "$QUORVEL_ROOT/scripts/setup-apt.sh"

usage() {
  cat <<'USAGE'
usage: setup.sh [run|test]
  run            what running the program needs (run.sh)
  test (default) that and what building and running every test adds, Wine's 32-bit half with it
                 (test.sh, package.sh)
Safe to run again: packages already present, a locale already generated, a handler already
registered are left alone.
USAGE
}
front_options "$@"
mode="${1:-test}"

RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  # The host tree's compiler (CMakePresets.json) and its sanitizer runtimes. Both unversioned:
  # each release's default clang (14 on Debian 12, 19 on Debian 13) with its own runtimes.
  clang libclang-rt-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  xvfb imagemagick
  fonts-wqy-zenhei fonts-wine
  locales
  procps psmisc
)
TEST_PACKAGES=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  gcc-multilib g++-multilib
  googletest libgtest-dev libgmock-dev
  python3 zip unzip
  # The Windows Installer packages (package/msi.sh) and their signatures (package/sign.sh):
  # Debian 12's own osslsigncode (2.5) does all that the scripts ask of it.
  wixl msitools osslsigncode openssl
  # The release's reproducibility check (package.sh --verify-reproducible, the package tests):
  # diffoscope shows where two builds differ; libmsi's introspection data lets package/msi.sh
  # set the packages' summary times; jsonschema validates the bill of materials.
  diffoscope python3-gi gir1.2-libmsi-1.0 python3-jsonschema
  # The package tests: strace notes what every program package.sh starts finds in its
  # environment (the signing secret must reach the signing calls only).
  strace
  # The release's time and package code come from the checkout's last commit, and its rebuild
  # copies the files git tracks: a machine given the sources without git has none.
  git
)

case "$mode" in
  run) packages=("${RUN_PACKAGES[@]}") ;;
  test) packages=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) front_usage_error "unknown mode $mode" ;;
esac

# provide DOING PRESENT GET ITEM...: GET once with the items PRESENT does not find (saying
# "setup: DOING" and those items), nothing when all are there: running setup again is cheap.
provide() {
  local doing="$1" present="$2" get="$3" item missing=()
  shift 3
  for item in "$@"; do
    "$present" "$item" || missing+=("$item")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "setup: $doing ${missing[*]}"
  "$get" "${missing[@]}"
}

install_packages() {
  apt_update
  apt_install "$@"
}
provide installing is_installed install_packages "${packages[@]}"

# Wine takes the ANSI code page from the locale: zh_CN.UTF-8 gives code page 936, the tests'
# own; the system languages the locale tests run the program under give 950 (Taiwan, Hong
# Kong), 1252 (English) and 932 (Japanese). A locale that is not generated falls back silently
# to 1252, so each is generated here (Debian's locales-all is not relied on).
# QUORVEL_SETUP_LOCALE adds one more (run.sh --locale).
QUORVEL_LOCALES=(zh_CN.UTF-8 zh_TW.UTF-8 en_US.UTF-8 ja_JP.UTF-8 ${QUORVEL_SETUP_LOCALE:+"$QUORVEL_SETUP_LOCALE"})
# The names `locale -a` gives spell the charset "utf8".
utf8_name() { sed 's/\.utf-\?8/.utf8/I' <<<"$1"; }
locale_generated() { locale -a 2>/dev/null | grep -qixF "$(utf8_name "$1")"; }
generate_locales() {
  local name
  for name in "$@"; do
    if ! grep -q "^$name UTF-8" /etc/locale.gen 2>/dev/null; then
      echo "$name UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    fi
  done
  as_root locale-gen >/dev/null
}
provide generating locale_generated generate_locales "${QUORVEL_LOCALES[@]}"

# Only the 32-bit program's tests need Wine's 32-bit half: without it they are skipped.
if [ "$mode" = test ] && ! "$QUORVEL_ROOT/scripts/setup-wine32.sh"; then
  echo "setup: Wine's 32-bit half is not set up (see above)"
fi
