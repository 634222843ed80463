#!/usr/bin/env bash
# Builds the release bundle for a clinic's IT person:
#   $QUORVEL_BUILD/dist/quorvel-<version>-windows.zip
# holding quorvel-x64.exe (64-bit Windows), quorvel-x86.exe (32-bit Windows, also runs on
# 64-bit), the operator's guide quorvel-guide.html and SHA256SUMS. The version comes from
# res/version.h. Installs what is missing, builds both programs, takes the guide's pictures,
# checks both import tables, then unpacks the archive again and verifies the checksums there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

"$QUORVEL_ROOT/scripts/setup.sh"
trap '"$QUORVEL_ROOT/scripts/wine-server.sh" stop' EXIT
"$QUORVEL_ROOT/scripts/build.sh"
"$QUORVEL_ROOT/scripts/guide.sh"

version_part() { sed -n "s/^#define QUORVEL_VERSION_$1 \+\([0-9]\+\)$/\1/p" "$QUORVEL_ROOT/res/version.h"; }
version="$(version_part MAJOR).$(version_part MINOR).$(version_part PATCH).$(version_part BUILD)"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "package: no version in res/version.h" >&2; exit 1; }

x64="$QUORVEL_WIN_BIN/quorvel.exe"
x86="$QUORVEL_WIN32_BIN/quorvel.exe"
# A swapped or stale build would ship the wrong program under the right name.
LC_ALL=C objdump -f "$x64" | grep -q 'file format pei-x86-64' || { echo "package: $x64 is not a 64-bit program" >&2; exit 1; }
LC_ALL=C objdump -f "$x86" | grep -q 'file format pei-i386' || { echo "package: $x86 is not a 32-bit program" >&2; exit 1; }
"$QUORVEL_ROOT/scripts/check-imports.sh" "$QUORVEL_ROOT/tests/win/imports/windows7-imports.txt" "$x64" "$x86"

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
  echo "package: the archive holds an unexpected set of files: $listed" >&2
  exit 1
fi
(cd "$check/$name" && sha256sum --strict -c SHA256SUMS)
rm -rf "$check"
echo "package: wrote $zipfile"
