#!/usr/bin/env bash
# Builds the release for a clinic's IT person: the zip and one Windows Installer package per
# architecture, every program and package signed.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: package.sh [--verify-reproducible]
       package.sh --check-release DIR [UNSIGNED]
Writes, in $QUORVEL_BUILD/dist:
  quorvel-<version>-x64.msi      installs the 64-bit program (Program Files\Quorvel)
  quorvel-<version>-x86.msi      installs the 32-bit program (32-bit Program Files\Quorvel)
  quorvel-<version>-windows.zip  quorvel-x64.exe, quorvel-x86.exe, quorvel-guide.html, SHA256SUMS
  quorvel-<version>.cdx.json     the bill of materials (CycloneDX 1.5): the programs, what is
                                 statically linked into them, the toolchain, packages and zip
  SHA256SUMS                     the zip, both packages and the bill
  unsigned/                      the same release before signing, as a rebuild reproduces it
<version> is MAJOR.MINOR.PATCH of res/version.h (the fields Windows Installer compares).
Reproducible: every time in it is the commit's (SOURCE_DATE_EPOCH, by default the last
commit's), and signing adds the signature only (checked).
  --verify-reproducible  then builds the release a second time, in a fresh folder, and compares
                         every file of unsigned/ with it (diffoscope shows the differences)
  --check-release DIR    checks a published release (the folder DIR of the files above, without
                         unsigned/): builds the commit its bill names again, in a fresh folder
                         removed at the end, and says for each published file same or DIFFERENT
                         (with diffoscope's first lines): the programs with their signatures
                         removed, each package by its tables and streams and the programs in it,
                         the zip by its members. Status 0 only when every file is the same.
                         UNSIGNED: compare with that unsigned/ folder of a build of the commit
                         instead of building it again
Every program is signed before it is packaged, then every package (Authenticode), with the
certificate the environment names (QUORVEL_SIGN_PKCS12, or QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY;
QUORVEL_SIGN_PASSWORD for a key with a password; QUORVEL_SIGN_CA the authority to verify
against), otherwise with a test authority made once in $QUORVEL_BUILD/signing. The key's paths and
the password are taken out of the environment before anything starts: only the signing calls
get them. QUORVEL_SIGN_TIMESTAMP_URL names a time-stamping authority (RFC 3161): every signature
gets its counter-signature, so that it stays valid after the certificate expires
(QUORVEL_SIGN_TIMESTAMP_CA: the authority to verify the stamps against, the system's by
default); without it the signatures are not stamped, and the script says so. Installs what is
missing, builds both programs, takes the guide's pictures, runs both programs' static checks
(import table, resources), then checks what it wrote: every signature against the authority,
the packages' contents and version, the zip unpacked again, and the checksums.
USAGE
}
# Before anything is started, even the dirname that finds the other scripts: the set-up, the
# build, the tests and the programs under Wine never see the key's paths or its password.
case "${BASH_SOURCE[0]}" in */*) source "${BASH_SOURCE[0]%/*}/../package/credentials.sh" ;; *) source ../package/credentials.sh ;; esac
credentials_take
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
front_options "$@"
verify=0
check_release=""
check_against=""
case "${1:-}" in
  --verify-reproducible) verify=1; shift ;;
  --check-release)
    [ $# -ge 2 ] || front_usage_error "--check-release takes the folder of the published release"
    check_release="$2"; shift 2
    if [ $# -gt 0 ]; then check_against="$1"; shift; fi ;;
  "") ;;
  *) front_usage_error "unknown option $1" ;;
esac
[ $# -eq 0 ] || front_usage_error "takes one option at most"
msi="$QUORVEL_ROOT/package/msi.sh"
sign="$QUORVEL_ROOT/package/sign.sh"
release="$QUORVEL_ROOT/package/release.sh"
fail() { echo "package.sh: $*" >&2; exit 1; }
started=$SECONDS

# --check-release: a published release against a build of the commit its bill names.
# The bill's commit and time: what the rebuild is made with.
bill_field() {
  /usr/bin/python3 -c 'import json, sys
meta = json.load(open(sys.argv[1], encoding="utf-8"))["metadata"]
props = {p["name"]: p["value"] for p in meta["component"].get("properties", []) + meta.get("properties", [])}
print(props[sys.argv[2]])' "$1" "$2"
}
check_folder=""
# The rebuild's folder holds a copy of the sources and both trees: removed however the check
# ends.
remove_check_folder() { [ -z "$check_folder" ] || rm -rf "$check_folder"; }
check_published_release() {
  local dir="$1" against="$2" bill commit epoch source
  [ -d "$dir" ] || fail "no folder $dir"
  bill="$(find "$dir" -maxdepth 1 -name '*.cdx.json' -type f | head -n 1)"
  [ -n "$bill" ] || fail "$dir holds no bill of materials (*.cdx.json): it names the commit to build"
  commit="$(bill_field "$bill" quorvel:commit)" || fail "$bill names no commit"
  epoch="$(bill_field "$bill" quorvel:source-date-epoch)" || fail "$bill names no time"
  front_setup test
  if [ -n "$against" ]; then
    [ -d "$against" ] || fail "no folder $against"
    source="$QUORVEL_ROOT"
    [ "$(git -C "$QUORVEL_ROOT" rev-parse HEAD 2>/dev/null)" = "$commit" ] \
      || echo "package.sh: NOTE: the checkout is not at commit $commit: its packaging scripts are taken as that commit's"
  else
    front_at_end remove_check_folder
    check_folder="$(mktemp -d "$QUORVEL_BUILD/check-release.XXXXXX")"
    # The guide's pictures are taken from the published page (they show the program at a moment
    # no build repeats); its text is made again from the commit's docs/guide.md.
    local page_from="$check_folder/published-zip"
    mkdir -p "$page_from"
    unzip -q -o "$dir"/*.zip '*/quorvel-guide.html' -d "$page_from" 2>/dev/null \
      || fail "the published zip in $dir holds no quorvel-guide.html to take the guide's pictures from"
    git -C "$QUORVEL_ROOT" cat-file -e "$commit^{commit}" 2>/dev/null \
      || fail "commit $commit is not in this checkout's history: fetch it first"
    git -C "$QUORVEL_ROOT" show "$commit:docs/guide.md" >"$check_folder/guide.md"
    "$release" pictures "$(find "$page_from" -name quorvel-guide.html | head -n 1)" "$check_folder/guide.md" "$check_folder/pictures"
    echo "package.sh: building commit $commit again in $check_folder"
    SOURCE_DATE_EPOCH="$epoch" QUORVEL_COMMIT="$commit" \
      "$release" rebuild "$check_folder/rebuild" "$check_folder/pictures" --commit "$commit"
    against="$check_folder/rebuild/unsigned"
    source="$check_folder/rebuild/source-of-the-second-build"
  fi
  local status=0
  "$release" published "$dir" "$against" "$source" || status=$?
  echo "package.sh: release checked in $((SECONDS - started)) s"
  return "$status"
}
if [ -n "$check_release" ]; then
  check_published_release "$check_release" "$check_against"
  exit
fi

# The release's one time and its commit: the last commit's, unless given (a rebuild of a
# published release gives the release's own).
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$QUORVEL_ROOT" log -1 --format=%ct)}"
export QUORVEL_COMMIT="${QUORVEL_COMMIT:-$(git -C "$QUORVEL_ROOT" rev-parse HEAD)}"
if [ -n "$(git -C "$QUORVEL_ROOT" status --porcelain --untracked-files=normal 2>/dev/null)" ]; then
  echo "package.sh: NOTE: the checkout has changes not committed; the release is of commit $QUORVEL_COMMIT and these changes"
fi

# The signing certificate: checked before anything is built.
signing_dir="$QUORVEL_BUILD/signing"
if credentials_given; then
  if [ -z "$signing_pkcs12" ] && { [ -z "$signing_cert" ] || [ -z "$signing_key" ]; }; then
    fail "QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY go together"
  fi
  [ -n "${QUORVEL_SIGN_CA:-}" ] || fail "QUORVEL_SIGN_CA must name the certificate authority's certificate (PEM) to verify the signatures against"
  authority="$QUORVEL_SIGN_CA"
  signed_with="the certificate named by the environment"
else
  authority="$signing_dir/authority.pem"
  signed_with="the TEST authority in $signing_dir (trusted by no Windows: not for release)"
fi
if [ -n "${QUORVEL_SIGN_TIMESTAMP_URL:-}" ]; then
  stamped_by="time-stamped by $QUORVEL_SIGN_TIMESTAMP_URL"
else
  stamped_by="NOT time-stamped (no QUORVEL_SIGN_TIMESTAMP_URL): the signatures stop verifying when the certificate expires"
fi

front_ready_all
"$QUORVEL_ROOT/scripts/guide.sh"

version="$("$msi" version)"
# The trees must have been built from the same res/version.h (CMake made MAJOR.MINOR.PATCH.BUILD).
cmake_version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$QUORVEL_WIN_BIN/CMakeCache.txt")"
[[ "$cmake_version" == "$version".* ]] || fail "the build tree's version $cmake_version is not res/version.h's $version.*: run scripts/build.sh"

x64="$QUORVEL_WIN_BIN/quorvel.exe"
x86="$QUORVEL_WIN32_BIN/quorvel.exe"
# A swapped or stale build would ship the wrong program under the right name.
LC_ALL=C objdump -f "$x64" | grep -q 'file format pei-x86-64' || fail "$x64 is not a 64-bit program"
LC_ALL=C objdump -f "$x86" | grep -q 'file format pei-i386' || fail "$x86 is not a 32-bit program"
# What ships must start on Windows 7 and carry its resources: the trees' own static checks.
ctest --preset win-static --test-dir "$QUORVEL_WIN_BIN"
ctest --preset win32-static --test-dir "$QUORVEL_WIN32_BIN"

if [ "$authority" = "$signing_dir/authority.pem" ]; then
  "$sign" test-authority "$signing_dir"
  credentials_use "$signing_dir/signer.pem" "$signing_dir/signer.key"
fi
echo "package.sh: signing with $signed_with, $stamped_by"

dist="$QUORVEL_BUILD/dist"
unsigned="$dist/unsigned"
# Signs, packages, zips, writes the bill and checks it all; the certificate goes to it alone.
credentials_run "$release" publish "$dist" "$version" "$cmake_version" "$x64" "$x86" "$QUORVEL_BUILD/guide/quorvel-guide.html" "$authority"

echo "package.sh: wrote, signed with $signed_with, $stamped_by:"
(cd "$dist" && stat -c '%n %s' "quorvel-$version-windows.zip" "quorvel-$version-x64.msi" "quorvel-$version-x86.msi" "quorvel-$version.cdx.json" SHA256SUMS | awk '{ printf "  %-32s %9d bytes\n", $1, $2 }')
echo "package.sh: the release before signing, to compare a rebuild with: $unsigned (commit $QUORVEL_COMMIT, time $SOURCE_DATE_EPOCH)"
echo "package.sh: release built in $((SECONDS - started)) s"

# The same release a second time: a copy of the sources in a fresh folder, built at another time
# in trees of its own, must give the same files. The folder holds a copy of the sources: it is
# removed however the comparison ends (diffoscope's report has shown what differs).
second=""
remove_second() { [ -z "$second" ] || rm -rf "$second"; }
if [ "$verify" = 1 ]; then
  front_at_end remove_second
  second="$(mktemp -d "$QUORVEL_BUILD/rebuild.XXXXXX")"
  "$release" rebuild "$second" "$QUORVEL_BUILD/guide/images"
  "$release" compare "$unsigned" "$second/unsigned"
  echo "package.sh: reproducible: a second build gives the same release (in $((SECONDS - started)) s in all)"
fi
