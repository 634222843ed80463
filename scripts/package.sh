#!/usr/bin/env bash
# Builds the release for a clinic's IT person: the zip and one Windows Installer package per
# architecture, every program and package signed.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: package.sh
Writes, in $QUORVEL_BUILD/dist:
  quorvel-<version>-x64.msi      installs the 64-bit program (Program Files\Quorvel)
  quorvel-<version>-x86.msi      installs the 32-bit program (32-bit Program Files\Quorvel)
  quorvel-<version>-windows.zip  quorvel-x64.exe, quorvel-x86.exe, quorvel-guide.html, SHA256SUMS
  SHA256SUMS                     the zip and both packages
<version> is MAJOR.MINOR.PATCH of res/version.h (the fields Windows Installer compares).
Every program is signed before it is packaged, then every package (Authenticode), with the
certificate the environment names (QUORVEL_SIGN_PKCS12, or QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY;
QUORVEL_SIGN_PASSWORD for a key with a password, QUORVEL_SIGN_CA the authority to verify
against, QUORVEL_SIGN_TIMESTAMP_URL a time-stamping server), otherwise with a test authority made
once in $QUORVEL_BUILD/signing. Installs what is missing, builds both programs, takes the
guide's pictures, runs both programs' static checks (import table, resources), then checks what
it wrote: every signature against the authority, the packages' contents and version, the zip
unpacked again, and the checksums.
USAGE
}
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
front_no_arguments "$@"
msi="$QUORVEL_ROOT/package/msi.sh"
sign="$QUORVEL_ROOT/package/sign.sh"
fail() { echo "package.sh: $*" >&2; exit 1; }

# The signing certificate: checked before anything is built.
signing_dir="$QUORVEL_BUILD/signing"
if [ -n "${QUORVEL_SIGN_PKCS12:-}" ] || [ -n "${QUORVEL_SIGN_CERT:-}" ] || [ -n "${QUORVEL_SIGN_KEY:-}" ]; then
  if [ -z "${QUORVEL_SIGN_PKCS12:-}" ] && { [ -z "${QUORVEL_SIGN_CERT:-}" ] || [ -z "${QUORVEL_SIGN_KEY:-}" ]; }; then
    fail "QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY go together"
  fi
  [ -n "${QUORVEL_SIGN_CA:-}" ] || fail "QUORVEL_SIGN_CA must name the certificate authority's certificate (PEM) to verify the signatures against"
  authority="$QUORVEL_SIGN_CA"
  signed_with="the certificate named by the environment"
else
  authority="$signing_dir/authority.pem"
  signed_with="the TEST authority in $signing_dir (trusted by no Windows: not for release)"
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
  export QUORVEL_SIGN_CERT="$signing_dir/signer.pem" QUORVEL_SIGN_KEY="$signing_dir/signer.key"
  unset QUORVEL_SIGN_PKCS12 QUORVEL_SIGN_PASSWORD
fi
echo "package.sh: signing with $signed_with"

name="quorvel-$version-windows"
dist="$QUORVEL_BUILD/dist"
stage="$dist/$name"
zipfile="$dist/$name.zip"
msi_x64="$dist/quorvel-$version-x64.msi"
msi_x86="$dist/quorvel-$version-x86.msi"
rm -rf "$stage" "$zipfile" "$msi_x64" "$msi_x86" "$dist/SHA256SUMS"
mkdir -p "$stage"
cp "$x64" "$stage/quorvel-x64.exe"
cp "$x86" "$stage/quorvel-x86.exe"
cp "$QUORVEL_BUILD/guide/quorvel-guide.html" "$stage/quorvel-guide.html"
# The programs are signed first, so that the packages install signed programs.
"$sign" sign "$stage/quorvel-x64.exe"
"$sign" sign "$stage/quorvel-x86.exe"
"$msi" build x64 "$version" "$stage/quorvel-x64.exe" "$stage/quorvel-guide.html" "$msi_x64"
"$msi" build x86 "$version" "$stage/quorvel-x86.exe" "$stage/quorvel-guide.html" "$msi_x86"
"$sign" sign "$msi_x64"
"$sign" sign "$msi_x86"

files=(quorvel-x64.exe quorvel-x86.exe quorvel-guide.html)
(cd "$stage" && sha256sum "${files[@]}" >SHA256SUMS)
(cd "$dist" && zip -q -X -r "$zipfile" "$name")
(cd "$dist" && sha256sum "${zipfile##*/}" "${msi_x64##*/}" "${msi_x86##*/}" >SHA256SUMS)

# What the IT person gets, checked as they would: unpack the zip, every file against its
# SHA256SUMS, every signature against the authority.
check="$dist/unpacked"
rm -rf "$check"
mkdir -p "$check"
unzip -q "$zipfile" -d "$check"
listed="$(cd "$check/$name" && ls | LC_ALL=C sort | tr '\n' ' ')"
[ "$listed" = "SHA256SUMS quorvel-guide.html quorvel-x64.exe quorvel-x86.exe " ] \
  || fail "the archive holds an unexpected set of files: $listed"
(cd "$check/$name" && sha256sum --strict -c SHA256SUMS)
(cd "$dist" && sha256sum --strict -c SHA256SUMS)
for file in "$check/$name/quorvel-x64.exe" "$check/$name/quorvel-x86.exe" "$msi_x64" "$msi_x86"; do
  "$sign" verify "$authority" "$file"
done

# Each package: its version, the program it installs (the signed one of its architecture) and
# the guide.
check_package() {
  local package="$1" program="$2" out="$check/${1##*/}"
  local product_version
  product_version="$(msiinfo export "$package" Property | sed -n 's/^ProductVersion\t//p' | tr -d '\r')"
  [ "$product_version" = "$version" ] || fail "$package: ProductVersion $product_version, not $version"
  mkdir -p "$out"
  (cd "$out" && msiextract "$package" >/dev/null)
  local installed guide
  installed="$(find "$out" -name quorvel.exe)"
  guide="$(find "$out" -name quorvel-guide.html)"
  [ -n "$installed" ] && cmp -s "$installed" "$program" || fail "$package does not install the signed $program"
  [ -n "$guide" ] && cmp -s "$guide" "$stage/quorvel-guide.html" || fail "$package does not install the guide"
  "$sign" verify "$authority" "$installed" >/dev/null
}
check_package "$msi_x64" "$stage/quorvel-x64.exe"
check_package "$msi_x86" "$stage/quorvel-x86.exe"
rm -rf "$check"

echo "package.sh: wrote, signed with $signed_with:"
(cd "$dist" && stat -c '%n %s' "${zipfile##*/}" "${msi_x64##*/}" "${msi_x86##*/}" SHA256SUMS | awk '{ printf "  %-32s %9d bytes\n", $1, $2 }')
