#!/usr/bin/env bash
# Builds the release bundle for a clinic's IT person.
set -euo pipefail
usage() {
  cat <<'USAGE'
usage: package.sh
Builds $QUORVEL_BUILD/dist/quorvel-<version>-windows.zip, holding quorvel-x64.exe (64-bit
Windows), quorvel-x86.exe (32-bit Windows, also runs on 64-bit), the operator's guide
quorvel-guide.html and SHA256SUMS. The version is the project's (res/version.h, as CMake reads
it). Installs what is missing, builds both programs, takes the guide's pictures, runs both
programs' static checks (import table, resources), then unpacks the archive again and verifies
the checksums there.
USAGE
}
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"
front_no_arguments "$@"
front_ready_all
"$QUORVEL_ROOT/scripts/guide.sh"

# The version CMake made of res/version.h when it configured the tree.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$QUORVEL_WIN_BIN/CMakeCache.txt")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package.sh: no version in $QUORVEL_WIN_BIN/CMakeCache.txt" >&2; exit 1; }

x64="$QUORVEL_WIN_BIN/quorvel.exe"
x86="$QUORVEL_WIN32_BIN/quorvel.exe"
# A swapped or stale build would ship the wrong program under the right name.
LC_ALL=C objdump -f "$x64" | grep -q 'file format pei-x86-64' || { echo "package.sh: $x64 is not a 64-bit program" >&2; exit 1; }
LC_ALL=C objdump -f "$x86" | grep -q 'file format pei-i386' || { echo "package.sh: $x86 is not a 32-bit program" >&2; exit 1; }
# What ships must start on Windows 7 and carry its resources: the trees' own static checks.
ctest --preset win-static --test-dir "$QUORVEL_WIN_BIN"
ctest --preset win32-static --test-dir "$QUORVEL_WIN32_BIN"

name="quorvel-$version-windows"
dist="$QUORVEL_BUILD/dist"
stage="$dist/$name"
zipfile="$dist/$name.zip"
rm -rf "$stage" "$zipfile"
mkdir -p "$stage"
cp "$x64" "$stage/quorvel-x64.exe"
cp "$x86" "$stage/quorvel-x86.exe"
cp "$QUORVEL_BUILD/guide/quorvel-guide.html" "$stage/quorvel-guide.html"
files=(quorvel-x64.exe quorvel-x86.exe quorvel-guide.html)
(cd "$stage" && sha256sum "${files[@]}" >SHA256SUMS)
(cd "$dist" && zip -q -X -r "$zipfile" "$name")

# What the IT person gets: unpack and check every file against SHA256SUMS.
check="$dist/unpacked"
rm -rf "$check"
mkdir -p "$check"
unzip -q "$zipfile" -d "$check"
listed="$(cd "$check/$name" && ls | LC_ALL=C sort | tr '\n' ' ')"
if [ "$listed" != "SHA256SUMS quorvel-guide.html quorvel-x64.exe quorvel-x86.exe " ]; then
  echo "package.sh: the archive holds an unexpected set of files: $listed" >&2
  exit 1
fi
(cd "$check/$name" && sha256sum --strict -c SHA256SUMS)
rm -rf "$check"
echo "package.sh: wrote $zipfile"
