#!/usr/bin/env bash
# The release: before signing, as published, a second build of it to compare with
# (reproducibility), and a published release checked against a rebuild.
#   release.sh zip PARENT NAME ZIPFILE
#     zips the folder PARENT/NAME as ZIPFILE the same way every time: its files in name order,
#     each with the commit's time (SOURCE_DATE_EPOCH, UTC) and mode 644, no extra attributes
#   release.sh unsigned OUT VERSION X64 X86 GUIDE [ARCH...]
#     writes in OUT the release as it is before signing: quorvel-x64.exe and quorvel-x86.exe
#     (X64 and X86 prepared for signing, sign.sh prepare), quorvel-guide.html (GUIDE), the
#     packages quorvel-VERSION-ARCH.msi (both, or the ARCHs named), quorvel-VERSION-windows.zip
#     (its own SHA256SUMS inside) and SHA256SUMS
#   release.sh publish DIST VERSION BUILD_VERSION X64 X86 GUIDE AUTHORITY
#     writes in DIST the release as published: DIST/unsigned (as `unsigned`), then both programs
#     signed, the packages of the signed programs, signed, the zip, the bill of materials
#     (BUILD_VERSION: the programs' four-field version) and SHA256SUMS; and checks them: every
#     signature against AUTHORITY (time-stamped, when QUORVEL_SIGN_TIMESTAMP_URL names a
#     time-stamping authority), signing added the signature only, each package's version and
#     files, the zip's files against its SHA256SUMS, the bill. The certificate comes from the
#     environment (sign.sh sign), taken out of it at once and given to the signing calls only.
#   release.sh rebuild OUT GUIDE [--short] [--commit COMMIT]
#     builds the release again, from a copy of this checkout's tracked files (or of COMMIT's
#     files, from git) in the fresh folder OUT (a path of another length than the first
#     build's): both programs (their own trees, tests off), then `unsigned` into OUT/unsigned
#     with the scripts of that copy; --short: the x64 package only, no zip. GUIDE is the folder
#     of the guide's pictures, from which the page is made again, or a page to take as it is.
#     The pictures are the one thing taken from elsewhere: they show the running program at a
#     moment (the measuring view's pressure) that differs from run to run.
#   release.sh compare FIRST SECOND
#     compares every file of two `unsigned` folders byte for byte; where they differ, diffoscope
#     shows the first differences; fails on any difference or a file only one of them has
#   release.sh pictures PAGE SOURCE OUT
#     writes in OUT the pictures a guide page PAGE embeds, by the names the guide's source
#     SOURCE (docs/guide.md) gives them, in order: what `rebuild` makes the same page from again
#   release.sh published DIR UNSIGNED SOURCE
#     checks the published release in DIR (both signed packages, the zip, the bill, SHA256SUMS)
#     against UNSIGNED, the `unsigned` folder a build of the commit the bill names gives, and
#     SOURCE, that commit's files; says for each published file same or DIFFERENT (with
#     diffoscope's first lines). A signed program is compared with its signature removed; a
#     package by its tables, streams and summary, its signature removed, against the package
#     the commit's scripts make of the program it holds, and that program and the guide inside
#     it as above; the zip by its members, then as a whole against the zip the commit's scripts
#     make of them; the bill against the bill of these files; SHA256SUMS against the files.
#     Fails unless every file is the same.
# The time and commit come from SOURCE_DATE_EPOCH and QUORVEL_COMMIT, by default the checkout's
# last commit's.
set -euo pipefail
# The certificate's paths and password (handed to `publish` by package.sh) are taken out of the
# environment before this script starts anything, even dirname: only the signing calls get them.
case "${BASH_SOURCE[0]}" in */*) source "${BASH_SOURCE[0]%/*}/credentials.sh" ;; *) source ./credentials.sh ;; esac
credentials_take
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

# The files the checkout tracks, as they are in it: never an untracked one, which may be a key or
# a password file someone left there.
copy_sources() {
  local to="$1"
  git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || die "$root is no git checkout: nothing tells which files are the sources"
  mkdir -p "$to"
  (cd "$root" && git ls-files -z --cached | while IFS= read -r -d '' f; do
    [ -e "$f" ] && printf '%s\0' "$f"; done | tar --null -T - -cf -) | tar -xf - -C "$to"
}

# A commit's files, from git.
copy_commit() {
  local commit="$1" to="$2"
  git -C "$root" cat-file -e "$commit^{commit}" 2>/dev/null \
    || die "commit $commit is not in $root's history: fetch it first"
  mkdir -p "$to"
  git -C "$root" archive --format=tar "$commit" | tar -xf - -C "$to"
}

rebuild() {
  local out="$1" guide="$2" archs=(x64 x86) commit=""
  shift 2
  while [ $# -gt 0 ]; do
    case "$1" in
      --short) archs=(x64); shift ;;
      --commit) [ $# -ge 2 ] || die "--commit takes a commit"; commit="$2"; shift 2 ;;
      *) die "unknown option $1" ;;
    esac
  done
  [ -e "$guide" ] || die "no guide $guide"
  release_inputs
  [ ! -e "$out" ] || [ -z "$(ls -A "$out")" ] || die "$out is not a fresh folder"
  out="$(realpath -m "$out")"
  local src="$out/source-of-the-second-build" preset
  if [ -n "$commit" ]; then copy_commit "$commit" "$src"; else copy_sources "$src"; fi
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

# The release as published, from both programs and the guide: what package.sh ships.
publish() {
  local dist="$1" version="$2" build_version="$3" x64="$4" x86="$5" guide="$6" authority="$7"
  credentials_given || die "no certificate: set QUORVEL_SIGN_PKCS12, or QUORVEL_SIGN_CERT and QUORVEL_SIGN_KEY"
  release_inputs
  local stamped=()
  [ -z "${QUORVEL_SIGN_TIMESTAMP_URL:-}" ] || stamped=(--time-stamped)
  mkdir -p "$dist"
  dist="$(realpath "$dist")"
  local name="quorvel-$version-windows"
  local stage="$dist/$name" zipfile="$dist/$name.zip" bom="$dist/quorvel-$version.cdx.json"
  local msi_x64="$dist/quorvel-$version-x64.msi" msi_x86="$dist/quorvel-$version-x86.msi"
  local unsigned="$dist/unsigned" presigned="$dist/presigned" arch
  rm -rf "$stage" "$zipfile" "$msi_x64" "$msi_x86" "$bom" "$dist/SHA256SUMS" "$presigned"
  # The release before signing: what a second build of this commit gives again, byte for byte.
  unsigned "$unsigned" "$version" "$x64" "$x86" "$guide"
  mkdir -p "$stage" "$presigned"
  cp "$unsigned/quorvel-x64.exe" "$unsigned/quorvel-x86.exe" "$unsigned/quorvel-guide.html" "$stage/"
  # The programs are signed first, so that the packages install signed programs. Signing adds
  # the signature and nothing else: without it, each file is the unsigned one.
  for arch in x64 x86; do
    credentials_run "$sign" sign "$stage/quorvel-$arch.exe"
    "$sign" same-unsigned "$unsigned/quorvel-$arch.exe" "$stage/quorvel-$arch.exe"
  done
  for arch in x64 x86; do
    "$msi" build "$arch" "$version" "$stage/quorvel-$arch.exe" "$stage/quorvel-guide.html" "$presigned/quorvel-$version-$arch.msi"
    cp "$presigned/quorvel-$version-$arch.msi" "$dist/"
    credentials_run "$sign" sign "$dist/quorvel-$version-$arch.msi"
    "$sign" same-unsigned "$presigned/quorvel-$version-$arch.msi" "$dist/quorvel-$version-$arch.msi"
  done
  rm -rf "$presigned"

  local files=(quorvel-x64.exe quorvel-x86.exe quorvel-guide.html)
  (cd "$stage" && sha256sum "${files[@]}" >SHA256SUMS)
  zip_folder "$dist" "$name" "$zipfile"

  # What the IT person gets, checked as they would: unpack the zip, every file against its
  # SHA256SUMS, every signature against the authority.
  local check="$dist/unpacked" listed file
  rm -rf "$check"
  mkdir -p "$check"
  unzip -q "$zipfile" -d "$check"
  listed="$(cd "$check/$name" && ls | LC_ALL=C sort | tr '\n' ' ')"
  [ "$listed" = "SHA256SUMS quorvel-guide.html quorvel-x64.exe quorvel-x86.exe " ] \
    || die "the archive holds an unexpected set of files: $listed"
  (cd "$check/$name" && sha256sum --strict -c SHA256SUMS)
  for file in "$check/$name/quorvel-x64.exe" "$check/$name/quorvel-x86.exe" "$msi_x64" "$msi_x86"; do
    "$sign" verify "$authority" "$file" "${stamped[@]}"
  done
  # Each package: its version, the program it installs (the signed one of its architecture)
  # and the guide.
  for arch in x64 x86; do
    local package="$dist/quorvel-$version-$arch.msi" out="$check/quorvel-$version-$arch.msi"
    local product_version installed installed_guide
    product_version="$(msiinfo export "$package" Property | sed -n 's/^ProductVersion\t//p' | tr -d '\r')"
    [ "$product_version" = "$version" ] || die "$package: ProductVersion $product_version, not $version"
    mkdir -p "$out"
    (cd "$out" && msiextract "$package" >/dev/null)
    installed="$(find "$out" -name quorvel.exe)"
    installed_guide="$(find "$out" -name quorvel-guide.html)"
    [ -n "$installed" ] && cmp -s "$installed" "$stage/quorvel-$arch.exe" || die "$package does not install the signed quorvel-$arch.exe"
    [ -n "$installed_guide" ] && cmp -s "$installed_guide" "$stage/quorvel-guide.html" || die "$package does not install the guide"
    "$sign" verify "$authority" "$installed" "${stamped[@]}" >/dev/null
  done
  rm -rf "$check"

  # The bill of materials, checked against its schema and against the files it lists; then the
  # checksums of all that is shipped.
  /usr/bin/python3 "$root/package/sbom.py" generate "$bom" --version "$version" --build-version "$build_version" \
    --commit "$QUORVEL_COMMIT" --epoch "$SOURCE_DATE_EPOCH" \
    --program x64 "$stage/quorvel-x64.exe" "$unsigned/quorvel-x64.exe" \
    --program x86 "$stage/quorvel-x86.exe" "$unsigned/quorvel-x86.exe" \
    --file x64 "$msi_x64" --file x86 "$msi_x86" --file all "$zipfile"
  /usr/bin/python3 "$root/package/sbom.py" check "$bom" "$dist"
  (cd "$dist" && sha256sum "${zipfile##*/}" "${msi_x64##*/}" "${msi_x86##*/}" "${bom##*/}" >SHA256SUMS)
  (cd "$dist" && sha256sum --strict -c SHA256SUMS)
}

# The pictures of a guide page, named as the guide's source names them: the page embeds them in
# the source's order.
pictures() {
  local page="$1" source="$2" out="$3"
  mkdir -p "$out"
  python3 -c 'import base64, pathlib, re, sys
page, source, out = sys.argv[1:]
names = [pathlib.PurePosixPath(m.group(1)).name
         for m in re.finditer(r"^!\[[^\]]*\]\(([^)]+)\)$", open(source, encoding="utf-8").read(), re.M)]
data = re.findall(r"<img src=\"data:image/png;base64,([A-Za-z0-9+/=]*)\"", open(page, encoding="utf-8").read())
if len(names) != len(data):
    sys.exit(f"{page} holds {len(data)} pictures, {source} names {len(names)}")
for name, picture in zip(names, data):
    pathlib.Path(out, name).write_bytes(base64.b64decode(picture))' "$page" "$source" "$out" \
    || die "could not take the pictures out of $page"
}

# --- A published release against a build of its commit ----------------------------------------

published_differ=0
published_work=""
published_count=0
# What the check says of each file: one line each, what differs named in it.
same() { echo "release.sh: same: $*"; }
different() { published_differ=1; echo "release.sh: DIFFERENT: $*"; }
# show_diff A B: diffoscope's first lines on two files or folders, indented. Bounded: on a
# large program it can take long, and its first lines are all that is shown.
show_diff() {
  echo "  diffoscope's first $DIFF_LINES lines:"
  { timeout --kill-after=10 300 diffoscope --no-progress --text - "$1" "$2" 2>&1 || true; } \
    | head -n "$DIFF_LINES" | sed 's/^/    /'
}

# program_same SIGNED UNSIGNED WHAT: whether SIGNED, its signature removed, is UNSIGNED; says
# what differs (WHAT names the program where it was found) and fails when it does.
program_same() {
  local signed="$1" unsigned="$2" what="$3" removed
  # osslsigncode writes a new file only.
  published_count=$((published_count + 1))
  removed="$published_work/removed-$published_count"
  if ! osslsigncode remove-signature -in "$signed" -out "$removed" >/dev/null 2>&1; then
    different "$what: no signature to remove (not a signed program)"
    return 1
  fi
  if ! cmp -s "$removed" "$unsigned"; then
    different "$what, its signature removed, is not the program the commit builds"
    show_diff "$unsigned" "$removed"
    return 1
  fi
}

# file_same FILE EXPECTED WHAT
file_same() {
  cmp -s "$1" "$2" && return 0
  different "$3 is not the commit's"
  show_diff "$2" "$1"
  return 1
}

# published_zip ZIPFILE NAME UNSIGNED SOURCE: the zip's members, then the zip itself.
published_zip() {
  local zipfile="$1" name="$2" unsigned="$3" source="$4" out="$published_work/zip" ok=1 listed arch
  local label="${zipfile##*/}"
  mkdir -p "$out"
  if ! unzip -q "$zipfile" -d "$out" 2>/dev/null; then
    different "$label: not a zip that unpacks"
    return
  fi
  listed="$(cd "$out" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | tr '\n' ' ')"
  local expected="$name/SHA256SUMS $name/quorvel-guide.html $name/quorvel-x64.exe $name/quorvel-x86.exe "
  if [ "$listed" != "$expected" ]; then
    different "$label: its members are $listed; a release's are $expected"
    return
  fi
  for arch in x64 x86; do
    program_same "$out/$name/quorvel-$arch.exe" "$unsigned/quorvel-$arch.exe" "$label: member $name/quorvel-$arch.exe" || ok=0
  done
  file_same "$out/$name/quorvel-guide.html" "$unsigned/quorvel-guide.html" "$label: member $name/quorvel-guide.html" || ok=0
  (cd "$out/$name" && sha256sum quorvel-x64.exe quorvel-x86.exe quorvel-guide.html) >"$published_work/zip-sums"
  file_same "$out/$name/SHA256SUMS" "$published_work/zip-sums" "$label: member $name/SHA256SUMS (the checksums of the other members)" || ok=0
  [ "$ok" = 1 ] || return 0
  # The members are right: the zip itself (order, times, modes, attributes) must be the one the
  # commit's scripts make of them.
  "$source/package/release.sh" zip "$out" "$name" "$published_work/again.zip"
  if ! cmp -s "$zipfile" "$published_work/again.zip"; then
    different "$label: its members are the commit's, the zip around them is not"
    show_diff "$published_work/again.zip" "$zipfile"
    return
  fi
  same "$label (every member; the programs with their signatures removed)"
}

# published_package PACKAGE ARCH VERSION UNSIGNED SOURCE: the program and guide it holds, then
# its tables, streams and summary against the package the commit's scripts make of them.
published_package() {
  local package="$1" arch="$2" version="$3" unsigned="$4" source="$5" ok=1
  local label="${package##*/}" out="$published_work/package-$arch" installed installed_guide
  mkdir -p "$out/files"
  if ! osslsigncode remove-signature -in "$package" -out "$out/removed.msi" >/dev/null 2>&1; then
    different "$label: no signature to remove (not a signed package)"
    return
  fi
  if ! (cd "$out/files" && msiextract "$out/removed.msi" >/dev/null 2>&1); then
    different "$label: its files do not unpack (msiextract)"
    return
  fi
  installed="$(find "$out/files" -name quorvel.exe)"
  installed_guide="$(find "$out/files" -name quorvel-guide.html)"
  if [ "$(wc -l <<<"$installed")" != 1 ] || [ -z "$installed" ] || [ "$(wc -l <<<"$installed_guide")" != 1 ] || [ -z "$installed_guide" ]; then
    different "$label: does not hold one quorvel.exe and one quorvel-guide.html"
    return
  fi
  program_same "$installed" "$unsigned/quorvel-$arch.exe" "$label: quorvel.exe inside it" || ok=0
  file_same "$installed_guide" "$unsigned/quorvel-guide.html" "$label: quorvel-guide.html inside it" || ok=0
  # Around the program it holds (checked above), the commit's scripts make this package.
  if ! "$source/package/msi.sh" build "$arch" "$version" "$installed" "$unsigned/quorvel-guide.html" "$out/expected.msi" \
       >"$out/build.log" 2>&1; then
    cat "$out/build.log"
    die "the commit's package/msi.sh could not build the $arch package again"
  fi
  "$sign" contents "$out/removed.msi" "$out/published"
  "$sign" contents "$out/expected.msi" "$out/commit"
  # Untranslated, to be read.
  local differing=() line
  while IFS= read -r line; do
    case "$line" in
      "Files commit/"*) line="${line#Files commit/}"; differing+=("${line%% and published/*}") ;;
      "Only in commit"*) differing+=("${line#Only in commit*: } (missing)") ;;
      "Only in published"*) differing+=("${line#Only in published*: } (added)") ;;
    esac
  done < <(cd "$out" && LC_ALL=C diff -rq commit published 2>&1 || true)
  if [ ${#differing[@]} -gt 0 ]; then
    different "$label: its tables, streams or summary, its signature removed, are not the commit's: ${differing[*]}"
    for line in "${differing[@]}"; do
      [ -f "$out/commit/$line" ] && [ -f "$out/published/$line" ] && show_diff "$out/commit/$line" "$out/published/$line"
    done
    ok=0
  fi
  [ "$ok" = 1 ] && same "$label (tables, streams and summary, its signature removed; quorvel.exe inside it with its signature removed; the guide)"
  return 0
}

published() {
  local dir="$1" unsigned="$2" source="$3" bill
  [ -d "$dir" ] || die "no folder $dir"
  [ -d "$unsigned" ] || die "no folder $unsigned"
  [ -x "$source/package/msi.sh" ] || die "$source holds no package/msi.sh"
  dir="$(realpath "$dir")"
  unsigned="$(realpath "$unsigned")"
  source="$(realpath "$source")"
  bill="$(find "$dir" -maxdepth 1 -name '*.cdx.json' -type f)"
  [ -n "$bill" ] && [ "$(wc -l <<<"$bill")" = 1 ] || die "$dir holds no bill of materials (*.cdx.json), or more than one"
  local version commit epoch build_version
  read -r version commit epoch build_version < <(/usr/bin/python3 -c 'import json, sys
bom = json.load(open(sys.argv[1], encoding="utf-8"))
meta = bom["metadata"]
props = {p["name"]: p["value"] for p in meta["component"].get("properties", []) + meta.get("properties", [])}
print(meta["component"]["version"], props["quorvel:commit"], props["quorvel:source-date-epoch"], props["quorvel:build-version"])' "$bill") \
    || die "$bill names no version, commit, time and build version"
  [ -n "$build_version" ] || die "$bill names no version, commit, time and build version"
  SOURCE_DATE_EPOCH="$epoch"
  QUORVEL_COMMIT="$commit"
  export SOURCE_DATE_EPOCH QUORVEL_COMMIT
  echo "release.sh: checking $dir: release $version of commit $commit (time $epoch), against $unsigned"
  published_work="$(mktemp -d)"
  trap 'rm -rf "$published_work"' EXIT
  local name="quorvel-$version-windows" file
  local zipfile="$name.zip" msi_x64="quorvel-$version-x64.msi" msi_x86="quorvel-$version-x86.msi"
  local expected=(SHA256SUMS "$zipfile" "$msi_x64" "$msi_x86" "${bill##*/}")
  while IFS= read -r file; do
    [[ " ${expected[*]} " == *" $file "* ]] || different "$file: not a file of the release"
  done < <(cd "$dir" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort)
  for file in "${expected[@]}"; do
    [ -f "$dir/$file" ] || different "$file: missing"
  done

  [ ! -f "$dir/$msi_x64" ] || published_package "$dir/$msi_x64" x64 "$version" "$unsigned" "$source"
  [ ! -f "$dir/$msi_x86" ] || published_package "$dir/$msi_x86" x86 "$version" "$unsigned" "$source"
  [ ! -f "$dir/$zipfile" ] || published_zip "$dir/$zipfile" "$name" "$unsigned" "$source"

  # The bill of these files: the one the commit's scripts write of them (the programs as the zip
  # holds them, their unsigned forms the commit's).
  if [ -f "$dir/$zipfile" ] && [ -f "$dir/$msi_x64" ] && [ -f "$dir/$msi_x86" ] && [ -f "$published_work/zip/$name/quorvel-x64.exe" ]; then
    # The commit's own bill writer: a commit from before it moved beside the package tools keeps
    # it in scripts/.
    local sbom="$source/package/sbom.py"
    [ -f "$sbom" ] || sbom="$source/scripts/sbom.py"
    /usr/bin/python3 "$sbom" generate "$published_work/bill.json" --version "$version" \
      --build-version "$build_version" --commit "$commit" --epoch "$epoch" \
      --program x64 "$published_work/zip/$name/quorvel-x64.exe" "$unsigned/quorvel-x64.exe" \
      --program x86 "$published_work/zip/$name/quorvel-x86.exe" "$unsigned/quorvel-x86.exe" \
      --file x64 "$dir/$msi_x64" --file x86 "$dir/$msi_x86" --file all "$dir/$zipfile"
    if cmp -s "$bill" "$published_work/bill.json"; then
      same "${bill##*/} (the bill of these files, as the commit's scripts write it)"
    else
      different "${bill##*/} is not the bill of these files"
      show_diff "$published_work/bill.json" "$bill"
    fi
  else
    different "${bill##*/}: not checked, the packages or the zip are missing"
  fi
  if [ -f "$dir/SHA256SUMS" ]; then
    local present=()
    for file in "$zipfile" "$msi_x64" "$msi_x86" "${bill##*/}"; do [ ! -f "$dir/$file" ] || present+=("$file"); done
    (cd "$dir" && sha256sum "${present[@]}") >"$published_work/sums"
    if cmp -s "$dir/SHA256SUMS" "$published_work/sums"; then
      same "SHA256SUMS (the checksums of the files beside it)"
    else
      different "SHA256SUMS does not hold the checksums of the files beside it"
      diff "$published_work/sums" "$dir/SHA256SUMS" | sed 's/^/    /' || true
    fi
  fi
  if [ "$published_differ" -ne 0 ]; then
    echo "release.sh: the published release in $dir is NOT what commit $commit builds"
    return 1
  fi
  echo "release.sh: the published release in $dir is what commit $commit builds: every file the same"
}

case "${1:-}" in
  zip) [ $# -eq 4 ] || die "usage: release.sh zip PARENT NAME ZIPFILE"; zip_folder "$2" "$3" "$4" ;;
  unsigned) [ $# -ge 6 ] || die "usage: release.sh unsigned OUT VERSION X64 X86 GUIDE [ARCH...]"; unsigned "${@:2}" ;;
  publish) [ $# -eq 8 ] || die "usage: release.sh publish DIST VERSION BUILD_VERSION X64 X86 GUIDE AUTHORITY"; publish "${@:2}" ;;
  rebuild) [ $# -ge 3 ] || die "usage: release.sh rebuild OUT GUIDE [--short] [--commit COMMIT]"; rebuild "${@:2}" ;;
  pictures) [ $# -eq 4 ] || die "usage: release.sh pictures PAGE SOURCE OUT"; pictures "$2" "$3" "$4" ;;
  published) [ $# -eq 4 ] || die "usage: release.sh published DIR UNSIGNED SOURCE"; published "$2" "$3" "$4" ;;
  compare) [ $# -eq 3 ] || die "usage: release.sh compare FIRST SECOND"; compare "$2" "$3" ;;
  -h|--help) echo "usage: release.sh zip PARENT NAME ZIPFILE | unsigned OUT VERSION X64 X86 GUIDE [ARCH...] | publish DIST VERSION BUILD_VERSION X64 X86 GUIDE AUTHORITY | rebuild OUT GUIDE [--short] [--commit COMMIT] | compare FIRST SECOND | pictures PAGE SOURCE OUT | published DIR UNSIGNED SOURCE" ;;
  *) die "usage: release.sh zip PARENT NAME ZIPFILE | unsigned OUT VERSION X64 X86 GUIDE [ARCH...] | publish DIST VERSION BUILD_VERSION X64 X86 GUIDE AUTHORITY | rebuild OUT GUIDE [--short] [--commit COMMIT] | compare FIRST SECOND | pictures PAGE SOURCE OUT | published DIR UNSIGNED SOURCE" ;;
esac
