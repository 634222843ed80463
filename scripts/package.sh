#!/usr/bin/env bash
# Builds the release for a clinic's IT person: the zip and one Windows Installer package per
# architecture, every program and package signed.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: package.sh [--verify-reproducible]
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
front_options "$@"
verify=0
case "${1:-}" in
  --verify-reproducible) verify=1; shift ;;
  "") ;;
  *) front_usage_error "unknown option $1" ;;
esac
[ $# -eq 0 ] || front_usage_error "takes one option at most"
msi="$QUORVEL_ROOT/package/msi.sh"
sign="$QUORVEL_ROOT/package/sign.sh"
release="$QUORVEL_ROOT/package/release.sh"
fail() { echo "package.sh: $*" >&2; exit 1; }
started=$SECONDS

# The release's one time and its commit: the last commit's, unless given (a rebuild of a
# published release gives the release's own).
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$QUORVEL_ROOT" log -1 --format=%ct)}"
export QUORVEL_COMMIT="${QUORVEL_COMMIT:-$(git -C "$QUORVEL_ROOT" rev-parse HEAD)}"
if [ -n "$(git -C "$QUORVEL_ROOT" status --porcelain --untracked-files=normal 2>/dev/null)" ]; then
  echo "package.sh: NOTE: the checkout has changes not committed; the release is of commit $QUORVEL_COMMIT and these changes"
fi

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
bom="$dist/quorvel-$version.cdx.json"
unsigned="$dist/unsigned"
presigned="$dist/presigned"
rm -rf "$stage" "$zipfile" "$msi_x64" "$msi_x86" "$bom" "$dist/SHA256SUMS" "$presigned"
# The release before signing: what a second build of this commit gives again, byte for byte.
"$release" unsigned "$unsigned" "$version" "$x64" "$x86" "$QUORVEL_BUILD/guide/quorvel-guide.html"
mkdir -p "$stage" "$presigned"
cp "$unsigned/quorvel-x64.exe" "$unsigned/quorvel-x86.exe" "$unsigned/quorvel-guide.html" "$stage/"
# The programs are signed first, so that the packages install signed programs. Signing adds the
# signature and nothing else: without it, each file is the unsigned one.
"$sign" sign "$stage/quorvel-x64.exe"
"$sign" sign "$stage/quorvel-x86.exe"
"$sign" same-unsigned "$unsigned/quorvel-x64.exe" "$stage/quorvel-x64.exe"
"$sign" same-unsigned "$unsigned/quorvel-x86.exe" "$stage/quorvel-x86.exe"
for arch in x64 x86; do
  "$msi" build "$arch" "$version" "$stage/quorvel-$arch.exe" "$stage/quorvel-guide.html" "$presigned/quorvel-$version-$arch.msi"
  cp "$presigned/quorvel-$version-$arch.msi" "$dist/"
done
"$sign" sign "$msi_x64"
"$sign" sign "$msi_x86"
"$sign" same-unsigned "$presigned/quorvel-$version-x64.msi" "$msi_x64"
"$sign" same-unsigned "$presigned/quorvel-$version-x86.msi" "$msi_x86"
rm -rf "$presigned"

files=(quorvel-x64.exe quorvel-x86.exe quorvel-guide.html)
(cd "$stage" && sha256sum "${files[@]}" >SHA256SUMS)
"$release" zip "$dist" "$name" "$zipfile"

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

# The bill of materials, checked against its schema and against the files it lists; then the
# checksums of all that is shipped.
/usr/bin/python3 "$QUORVEL_ROOT/scripts/sbom.py" generate "$bom" --version "$version" --build-version "$cmake_version" \
  --commit "$QUORVEL_COMMIT" --epoch "$SOURCE_DATE_EPOCH" \
  --program x64 "$stage/quorvel-x64.exe" "$unsigned/quorvel-x64.exe" \
  --program x86 "$stage/quorvel-x86.exe" "$unsigned/quorvel-x86.exe" \
  --file x64 "$msi_x64" --file x86 "$msi_x86" --file all "$zipfile"
/usr/bin/python3 "$QUORVEL_ROOT/scripts/sbom.py" check "$bom" "$dist"
(cd "$dist" && sha256sum "${zipfile##*/}" "${msi_x64##*/}" "${msi_x86##*/}" "${bom##*/}" >SHA256SUMS)
(cd "$dist" && sha256sum --strict -c SHA256SUMS)

echo "package.sh: wrote, signed with $signed_with:"
(cd "$dist" && stat -c '%n %s' "${zipfile##*/}" "${msi_x64##*/}" "${msi_x86##*/}" "${bom##*/}" SHA256SUMS | awk '{ printf "  %-32s %9d bytes\n", $1, $2 }')
echo "package.sh: the release before signing, to compare a rebuild with: $unsigned (commit $QUORVEL_COMMIT, time $SOURCE_DATE_EPOCH)"
echo "package.sh: release built in $((SECONDS - started)) s"

# The same release a second time: a copy of the sources in a fresh folder, built at another time
# in trees of its own, must give the same files.
if [ "$verify" = 1 ]; then
  second="$(mktemp -d "$QUORVEL_BUILD/rebuild.XXXXXX")"
  "$release" rebuild "$second" "$QUORVEL_BUILD/guide/images"
  "$release" compare "$unsigned" "$second/unsigned"
  rm -rf "$second"
  echo "package.sh: reproducible: a second build gives the same release (in $((SECONDS - started)) s in all)"
fi
