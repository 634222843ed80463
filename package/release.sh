#!/usr/bin/env bash
# The release before signing, and a second build of it to compare with (reproducibility).
#   release.sh zip PARENT NAME ZIPFILE
#     zips the folder PARENT/NAME as ZIPFILE the same way every time: its files in name order,
#     each with the commit's time (SOURCE_DATE_EPOCH, UTC) and mode 644, no extra attributes
#   release.sh unsigned OUT VERSION X64 X86 GUIDE [ARCH...]
#     writes in OUT the release as it is before signing: quorvel-x64.exe and quorvel-x86.exe
#     (X64 and X86 prepared for signing, sign.sh prepare), quorvel-guide.html (GUIDE), the
#     packages quorvel-VERSION-ARCH.msi (both, or the ARCHs named), quorvel-VERSION-windows.zip
#     (its own SHA256SUMS inside) and SHA256SUMS
#   release.sh rebuild OUT GUIDE [--short]
#     builds the release again, from a copy of this checkout's files in the fresh folder OUT (a
#     path of another length than the first build's): both programs (their own trees, tests
#     off), then `unsigned` into OUT/unsigned; --short: the x64 package only, no zip. GUIDE is
#     the folder of the guide's pictures, from which the page is made again, or a page to take
#     as it is. The pictures are the one thing taken from the first build: they show the
#     running program at a moment (the measuring view's pressure) that differs from run to run.
#   release.sh compare FIRST SECOND
#     compares every file of two `unsigned` folders byte for byte; where they differ, diffoscope
#     shows the first differences; fails on any difference or a file only one of them has
# The time and commit come from SOURCE_DATE_EPOCH and QUORVEL_COMMIT, by default the checkout's
# last commit's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
msi="$here/msi.sh"
sign="$here/sign.sh"
# Lines of diffoscope's report shown for each file that differs.
DIFF_LINES="${QUORVEL_DIFF_LINES:-60}"

die() { echo "release.sh: $*" >&2; exit 1; }

release_inputs() {
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct 2>/dev/null)" || die "no SOURCE_DATE_EPOCH, and $root is no git checkout"
  fi
  if [ -z "${QUORVEL_COMMIT:-}" ]; then
    QUORVEL_COMMIT="$(git -C "$root" rev-parse HEAD 2>/dev/null)" || die "no QUORVEL_COMMIT, and $root is no git checkout"
  fi
  export SOURCE_DATE_EPOCH QUORVEL_COMMIT
}

# A zip records each file's time (in local time), its mode and, unless told not to, the
# owner and extra times; and it takes files in the order the folder lists them.
zip_folder() {
  local parent="$1" name="$2" zipfile="$3"
  release_inputs
  zipfile="$(realpath -m "$zipfile")"
  rm -f "$zipfile"
  (
    cd "$parent"
    find "$name" -type f -exec chmod 644 {} +
    find "$name" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -q -X -D "$zipfile" -@
  )
}

unsigned() {
  local out="$1" version="$2" x64="$3" x86="$4" guide="$5" arch
  shift 5
  local archs=("$@")
  [ ${#archs[@]} -gt 0 ] || archs=(x64 x86)
  release_inputs
  local name="quorvel-$version-windows"
  rm -rf "$out"
  mkdir -p "$out/$name"
  cp "$x64" "$out/quorvel-x64.exe"
  cp "$x86" "$out/quorvel-x86.exe"
  cp "$guide" "$out/quorvel-guide.html"
  "$sign" prepare "$out/quorvel-x64.exe"
  "$sign" prepare "$out/quorvel-x86.exe"
  for arch in "${archs[@]}"; do
    "$msi" build "$arch" "$version" "$out/quorvel-$arch.exe" "$out/quorvel-guide.html" "$out/quorvel-$version-$arch.msi"
  done
  local files=(quorvel-x64.exe quorvel-x86.exe quorvel-guide.html)
  if [ ${#archs[@]} -eq 2 ]; then
    cp "${files[@]/#/$out/}" "$out/$name/"
    (cd "$out/$name" && sha256sum "${files[@]}" >SHA256SUMS)
    zip_folder "$out" "$name" "$out/$name.zip"
  fi
  rm -rf "${out:?}/$name"
  (cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
}

# The files git would commit: what was checked in, and new files not ignored.
copy_sources() {
  local to="$1"
  git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || die "$root is no git checkout: nothing tells which files are the sources"
  mkdir -p "$to"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
    [ -e "$f" ] && printf '%s\0' "$f"; done | tar --null -T - -cf -) | tar -xf - -C "$to"
}

rebuild() {
  local out="$1" guide="$2" short="${3:-}" archs=(x64 x86)
  [ -z "$short" ] || [ "$short" = --short ] || die "unknown option $short"
  [ -n "$short" ] && archs=(x64)
  [ -e "$guide" ] || die "no guide $guide"
  release_inputs
  [ ! -e "$out" ] || [ -z "$(ls -A "$out")" ] || die "$out is not a fresh folder"
  out="$(realpath -m "$out")"
  local src="$out/source-of-the-second-build" preset
  copy_sources "$src"
  # The program only, in trees of its own; the toolchain, flags and sources are the first
  # build's (the presets), only the folders and the time differ.
  for preset in win win32; do
    echo "release.sh: building the $preset program again in $out/build/$preset"
    cmake --preset "$preset" -S "$src" -B "$out/build/$preset" -DQUORVEL_TESTS=OFF >"$out/$preset-configure.log" 2>&1 \
      || { cat "$out/$preset-configure.log" >&2; die "could not configure $out/build/$preset"; }
    cmake --build "$out/build/$preset" --target quorvel >"$out/$preset-build.log" 2>&1 \
      || { tail -n 40 "$out/$preset-build.log" >&2; die "could not build $out/build/$preset"; }
  done
  if [ -d "$guide" ]; then
    python3 "$src/scripts/guide-html.py" "$src/docs/guide.md" "$guide" "$out/quorvel-guide.html"
    guide="$out/quorvel-guide.html"
  fi
  "$src/package/release.sh" unsigned "$out/unsigned" "$("$src/package/msi.sh" version)" \
    "$out/build/win/quorvel.exe" "$out/build/win32/quorvel.exe" "$guide" "${archs[@]}"
}

compare() {
  local first="$1" second="$2" file differ=0 only
  [ -d "$first" ] || die "no folder $first"
  [ -d "$second" ] || die "no folder $second"
  only="$(diff <(cd "$first" && find . -type f | LC_ALL=C sort) <(cd "$second" && find . -type f | LC_ALL=C sort) || true)"
  if [ -n "$only" ]; then
    echo "release.sh: the two builds hold different files (< $first, > $second):" >&2
    echo "$only" | grep '^[<>]' >&2
    differ=1
  fi
  while IFS= read -r file; do
    file="${file#./}"
    [ -f "$second/$file" ] || continue
    if cmp -s "$first/$file" "$second/$file"; then
      echo "release.sh: same: $file"
    else
      differ=1
      echo "release.sh: DIFFERENT: $file; diffoscope's first $DIFF_LINES lines:" >&2
      # diffoscope ends with 1 when it found differences, as here.
      diffoscope --no-progress --text - "$first/$file" "$second/$file" 2>&1 | head -n "$DIFF_LINES" >&2 || true
    fi
  done < <(cd "$first" && find . -type f | LC_ALL=C sort)
  if [ "$differ" -ne 0 ]; then
    echo "release.sh: the two builds are NOT the same" >&2
    return 1
  fi
  echo "release.sh: the two builds are the same, byte for byte"
}

case "${1:-}" in
  zip) [ $# -eq 4 ] || die "usage: release.sh zip PARENT NAME ZIPFILE"; zip_folder "$2" "$3" "$4" ;;
  unsigned) [ $# -ge 6 ] || die "usage: release.sh unsigned OUT VERSION X64 X86 GUIDE [ARCH...]"; unsigned "${@:2}" ;;
  rebuild) [ $# -ge 3 ] && [ $# -le 4 ] || die "usage: release.sh rebuild OUT GUIDE [--short]"; rebuild "${@:2}" ;;
  compare) [ $# -eq 3 ] || die "usage: release.sh compare FIRST SECOND"; compare "$2" "$3" ;;
  *) die "usage: release.sh zip PARENT NAME ZIPFILE | unsigned OUT VERSION X64 X86 GUIDE [ARCH...] | rebuild OUT GUIDE [--short] | compare FIRST SECOND" ;;
esac
