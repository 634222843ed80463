#!/usr/bin/env bash
# The Windows Installer packages (package/msi.sh) and the signatures (package/sign.sh).
#   package-test.sh tables WORK       the packages' tables, read with msiinfo (no Wine)
#   package-test.sh signatures WORK   signing and verifying programs and packages (no Wine)
#   package-test.sh reproducible WORK both programs and the x64 package built a second time, in a
#                                     fresh folder: the same bytes (no Wine)
#   package-test.sh bom WORK          the bill of materials: its schema, components and hashes
#   package-test.sh published WORK    a release published with a certificate that expires in a
#                                     day, its signatures time-stamped by an authority of the
#                                     test's own on 127.0.0.1: valid after the certificate's end
#                                     (unstamped ones refused); the password and the key's path
#                                     reach the signing calls only; package.sh --check-release
#                                     finds the release the same as a build of its commit, and a
#                                     copy with one planted change different, by name (no Wine)
#   package-test.sh setup WORK        a Wine prefix of the tests' own, and the signed packages
#   package-test.sh x64 WORK          install, upgrade, downgrade, reinstall, remove (msiexec)
#   package-test.sh x86 WORK          the 32-bit package: install and remove (status 77, skipped,
#                                     where Wine's 32-bit half does not run)
#   package-test.sh both WORK         one package per PC: with either installed, the other's
#                                     installation is refused (x64 then x86, x86 then x64)
#   package-test.sh cleanup WORK      stops the prefix's server and removes the prefix
# WORK is the tests' folder (kept between the steps of one run). Each check says ok or FAILED;
# the step fails when any check failed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/env.sh"
step="${1:?step}"
work="${2:?work folder}"
msi="$QUORVEL_ROOT/package/msi.sh"
sign="$QUORVEL_ROOT/package/sign.sh"
release="$QUORVEL_ROOT/package/release.sh"
sbom() { /usr/bin/python3 "$QUORVEL_ROOT/package/sbom.py" "$@"; }
x64_program="$QUORVEL_WIN_BIN/quorvel.exe"
x86_program="$QUORVEL_WIN32_BIN/quorvel.exe"
# Built beside this test in the 64-bit tree (CTest names it).
checker="${QUORVEL_INSTALLED_PROGRAM_CHECK:-$QUORVEL_WIN_BIN/tests/win/package/installed-program-check.exe}"

# The fixed UpgradeCodes: every installed copy is found through them, so they never change.
UPGRADE_CODE_X64='{83E2AC0E-C4ED-4037-A2E8-B335F7E40297}'
UPGRADE_CODE_X86='{73E2BB25-1A9A-4BDE-91AD-877FC69CE871}'

failures=0
check() {
  local what="$1"
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
equal() { [ "$1" = "$2" ] || { echo "  got '$1', expected '$2'" >&2; return 1; }; }
finish() {
  if [ "$failures" -gt 0 ]; then echo "$step: $failures check(s) FAILED"; exit 1; fi
  echo "$step: all checks passed"
}

# The version as res/version.h has it, put together here on its own (not msi.sh's):
# MAJOR.MINOR.PATCH, and the next.
source "$QUORVEL_ROOT/scripts/defines.sh"
field() { header_define "$QUORVEL_ROOT/res/version.h" "QUORVEL_VERSION_$1"; }
version="$(field MAJOR).$(field MINOR).$(field PATCH)"
next_version="$(field MAJOR).$(field MINOR).$(($(field PATCH) + 1))"
caption="$(header_define "$QUORVEL_ROOT/res/texts.h" QUORVEL_WINDOW_CAPTION)"

# A stand-in for the operator's guide (making the real one takes pictures under Xvfb).
stand_in_guide() {
  mkdir -p "$work"
  printf '<!DOCTYPE html><html><body><p>guide %s</p></body></html>\n' "$1" >"$work/guide-$1.html"
  echo "$work/guide-$1.html"
}

# What a package says when the other architecture's is installed (WORDS: "32-bit" or "64-bit").
other_installed_message() { echo "The $1 Quorvel is already installed on this PC. Remove it first to install this one."; }

# --- Without Wine: the tables -------------------------------------------------------------------

# table PACKAGE TABLE: the table's rows (its three header lines left out), UTF-8.
table() { msiinfo export "$1" "$2" | tail -n +4 | tr -d '\r'; }
property() { table "$1" Property | awk -F'\t' -v p="$2" '$1 == p { print $2 }'; }
row() { table "$1" "$2" | awk -F'\t' -v k="$3" '$1 == k'; }

tables() {
  local guide p64 p86 p64_again p64_next
  guide="$(stand_in_guide "$version")"
  p64="$work/tables-x64.msi"; p86="$work/tables-x86.msi"
  p64_again="$work/tables-x64-again.msi"; p64_next="$work/tables-x64-next.msi"
  "$msi" build x64 "$version" "$x64_program" "$guide" "$p64"
  "$msi" build x86 "$version" "$x64_program" "$guide" "$p86"
  "$msi" build x64 "$version" "$x64_program" "$guide" "$p64_again"
  "$msi" build x64 "$next_version" "$x64_program" "$guide" "$p64_next"

  check "the package's version is res/version.h's first three fields" equal "$(property "$p64" ProductVersion)" "$version"
  check "the next package's version is raised" equal "$(property "$p64_next" ProductVersion)" "$next_version"
  check "x64 UpgradeCode fixed" equal "$(property "$p64" UpgradeCode)" "$UPGRADE_CODE_X64"
  check "x64 UpgradeCode kept by the next version" equal "$(property "$p64_next" UpgradeCode)" "$UPGRADE_CODE_X64"
  check "x86 UpgradeCode fixed" equal "$(property "$p86" UpgradeCode)" "$UPGRADE_CODE_X86"
  check "per machine (ALLUSERS=1)" equal "$(property "$p64" ALLUSERS)/$(property "$p86" ALLUSERS)" "1/1"
  check "x64 package for 64-bit Windows" bash -c 'msiinfo suminfo "$1" | grep -q "^Template: x64;"' _ "$p64"
  check "x86 package for 32-bit Windows" bash -c 'msiinfo suminfo "$1" | grep -q "^Template: Intel;"' _ "$p86"
  local code code_again code_next code86
  code="$(property "$p64" ProductCode)"; code_again="$(property "$p64_again" ProductCode)"
  code_next="$(property "$p64_next" ProductCode)"; code86="$(property "$p86" ProductCode)"
  check "ProductCode new for the next version" test "$code" != "$code_next"
  check "ProductCode the same for a rebuild of one version" equal "$code_again" "$code"
  check "ProductCode differs between the architectures" test "$code" != "$code86"
  # The package code and the summary's times come from the commit, never from the build.
  local summary summary_again commit
  commit="$(git -C "$QUORVEL_ROOT" rev-parse HEAD)"
  summary="$(TZ=UTC msiinfo suminfo "$p64")"; summary_again="$(TZ=UTC msiinfo suminfo "$p64_again")"
  check "package code derived from architecture, version and commit" \
    equal "$(sed -n 's/^Revision number (UUID): //p' <<<"$summary")" "$("$msi" package-code x64 "$version" "$commit")"
  check "package code the same for a rebuild" equal "$summary_again" "$summary"
  check "package code differs between the architectures" \
    test "$("$msi" package-code x64 "$version" "$commit")" != "$("$msi" package-code x86 "$version" "$commit")"
  check "summary times: the commit's" equal "$(sed -n 's/^\(Created\|Last saved\): //p' <<<"$summary" | LC_ALL=C sort -u)" \
    "$(LC_ALL=C TZ=UTC date -d "@$(git -C "$QUORVEL_ROOT" log -1 --format=%ct)" '+%a %b %e %H:%M:%S %Y')"
  check "never restarts the PC" equal "$(property "$p64" REBOOT)/$(property "$p86" REBOOT)" "ReallySuppress/ReallySuppress"
  check "name and publisher" equal "$(property "$p64" ProductName)/$(property "$p64" Manufacturer)" "Quorvel/Quorvel"
  check "icon of the installed-programs entry" equal "$(property "$p64" ARPPRODUCTICON)" "quorvel.ico"
  check "help link: the installed guide" equal "$(row "$p64" CustomAction SetHelpLink | cut -f3,4)" \
    "$(printf 'ARPHELPLINK\t[INSTALLDIR]quorvel-guide.html')"
  # Older versions are found and removed before the new one is installed; a newer one is only
  # detected, and stops the installation with its message.
  check "older versions are upgraded" equal "$(table "$p64" Upgrade | awk -F'\t' '$7 == "WIX_UPGRADE_DETECTED" { print $1, $2 "-" $3, $5 }')" \
    "$UPGRADE_CODE_X64 -$version 1"
  check "newer versions are detected only" equal "$(table "$p64" Upgrade | awk -F'\t' '$7 == "WIX_DOWNGRADE_DETECTED" { print $1, $2 "-" $3, $5 }')" \
    "$UPGRADE_CODE_X64 $version- 2"
  check "a newer version installed refuses the older, with a message" \
    bash -c 'row "$@" | grep -q "A newer version of Quorvel is already installed"' _ "$p64" LaunchCondition "NOT WIX_DOWNGRADE_DETECTED"
  check "the older version is removed during the upgrade" bash -c 'table "$1" InstallExecuteSequence | grep -q "^RemoveExistingProducts"' _ "$p64"
  # One package per PC: each detects the other's packages of any version, and never removes them.
  check "x64 detects every x86 package, only detects" equal "$(table "$p64" Upgrade | awk -F'\t' '$7 == "OTHER_ARCHITECTURE_FOUND" { print $1, $2 "-" $3, $5 }')" \
    "$UPGRADE_CODE_X86 0.0.0- 258"
  check "x86 detects every x64 package, only detects" equal "$(table "$p86" Upgrade | awk -F'\t' '$7 == "OTHER_ARCHITECTURE_FOUND" { print $1, $2 "-" $3, $5 }')" \
    "$UPGRADE_CODE_X64 0.0.0- 258"
  check "the other architecture installed refuses a new installation, with a message" \
    equal "$(row "$p64" LaunchCondition "Installed OR NOT OTHER_ARCHITECTURE_FOUND" | cut -f2)/$(row "$p86" LaunchCondition "Installed OR NOT OTHER_ARCHITECTURE_FOUND" | cut -f2)" \
    "$(other_installed_message 32-bit)/$(other_installed_message 64-bit)"
  check "x64 installs under the 64-bit Program Files" equal "$(row "$p64" Directory INSTALLDIR | cut -f2,3)" "$(printf 'ProgramFiles64Folder\tQuorvel')"
  check "x86 installs under the 32-bit Program Files" equal "$(row "$p86" Directory INSTALLDIR | cut -f2,3)" "$(printf 'ProgramFilesFolder\tQuorvel')"
  check "x64 components are 64-bit" equal "$(row "$p64" Component Program | cut -f4)" 256
  check "x86 components are 32-bit" equal "$(row "$p86" Component Program | cut -f4)" 0
  check "the files: program and guide" equal "$(table "$p64" File | cut -f3 | LC_ALL=C sort | tr '\n' ' ')" "quorvel-guide.html quorvel.exe "
  check "the shortcut: the caption, in the Start menu, to the program, with its icon" \
    equal "$(row "$p64" Shortcut StartMenuShortcut | cut -f2,3,5,9)" "$(printf 'ProgramMenuFolder\t%s\t[INSTALLDIR]quorvel.exe\tquorvel.ico' "$caption")"
  check "texts in code page 950" equal "$(msiinfo export "$p64" _ForceCodepage | tr -d '\r\0' | grep _ForceCodepage)" "$(printf '950\t_ForceCodepage')"
  # A caption with apostrophes (the package's SQL quotes strings with them): the packaging files
  # of this checkout, with only the caption changed, name the shortcut as it is spelled.
  local copy="$work/apostrophe" spelled="Quorvel's 'meter'"
  rm -rf "$copy"
  mkdir -p "$copy/package" "$copy/res" "$copy/scripts"
  cp "$QUORVEL_ROOT/package/msi.sh" "$QUORVEL_ROOT/package/quorvel.wxs" "$QUORVEL_ROOT/package/msi-summary.py" \
    "$QUORVEL_ROOT/package/msi-text.py" "$copy/package/"
  cp "$QUORVEL_ROOT/res/version.h" "$QUORVEL_ROOT/res/app.ico" "$copy/res/"
  cp "$QUORVEL_ROOT/scripts/defines.sh" "$copy/scripts/"
  sed "s/^#define QUORVEL_WINDOW_CAPTION .*/#define QUORVEL_WINDOW_CAPTION \"$spelled\"/" "$QUORVEL_ROOT/res/texts.h" >"$copy/res/texts.h"
  check "a caption with apostrophes: the package is built" env SOURCE_DATE_EPOCH=1700000000 QUORVEL_COMMIT="$commit" \
    "$copy/package/msi.sh" build x64 "$version" "$x64_program" "$guide" "$work/apostrophe.msi"
  check "a caption with apostrophes: the shortcut named as it is spelled" \
    equal "$(row "$work/apostrophe.msi" Shortcut StartMenuShortcut | cut -f3)" "$spelled"
}
export -f table row

# --- Without Wine: signatures ---------------------------------------------------------------------

# changed_copy FILE OFFSET OUT: FILE with the byte at OFFSET changed.
changed_copy() {
  python3 -c 'import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[int(sys.argv[2])] ^= 0x01
open(sys.argv[3], "wb").write(data)' "$1" "$2" "$3"
}
verifies() { "$sign" verify "$1" "$2" >/dev/null 2>&1; }

signatures() {
  "$sign" test-authority "$work/authority"
  "$sign" test-authority "$work/other-authority"
  local authority="$work/authority/authority.pem" other="$work/other-authority/authority.pem"
  export QUORVEL_SIGN_CERT="$work/authority/signer.pem" QUORVEL_SIGN_KEY="$work/authority/signer.key"
  cp "$x64_program" "$work/signed-x64.exe"
  "$sign" sign "$work/signed-x64.exe"
  local files=("$work/signed-x64.exe")
  if [ -f "$x86_program" ]; then
    cp "$x86_program" "$work/signed-x86.exe"
    "$sign" sign "$work/signed-x86.exe"
    files+=("$work/signed-x86.exe")
  fi
  "$msi" build x64 "$version" "$work/signed-x64.exe" "$(stand_in_guide "$version")" "$work/signed-x64.msi"
  "$sign" sign "$work/signed-x64.msi"
  files+=("$work/signed-x64.msi")
  check "an unsigned program does not verify" bash -c '! "$1" verify "$2" "$3" >/dev/null 2>&1' _ "$sign" "$authority" "$x64_program"
  local file offset
  for file in "${files[@]}"; do
    check "${file##*/} verifies against its authority" verifies "$authority" "$file"
    check "${file##*/} does not verify against another authority" bash -c '! "$1" verify "$2" "$3" >/dev/null 2>&1' _ "$sign" "$other" "$file"
    # A byte of what is signed: the middle of a program's sections, the package's property
    # names (its string pool).
    case "$file" in
      *.exe) offset=$(($(stat -c %s "$file") / 3)) ;;
      *.msi) offset="$(python3 -c 'import sys; print(open(sys.argv[1], "rb").read().find(b"ProductVersion"))' "$file")" ;;
    esac
    changed_copy "$file" "$offset" "$work/changed"
    check "${file##*/} with one byte changed does not verify" bash -c '! "$1" verify "$2" "$3" >/dev/null 2>&1' _ "$sign" "$authority" "$work/changed"
  done
}

# --- Without Wine: reproducibility and the bill of materials ------------------------------------

reproducible() {
  [ -f "$x86_program" ] || { echo "package-test: no x86 program $x86_program (scripts/build.sh)" >&2; exit 1; }
  local guide first="$work/first" second="$work/second"
  guide="$(stand_in_guide "$version")"
  rm -rf "$first" "$second"
  "$release" unsigned "$first" "$version" "$x64_program" "$x86_program" "$guide" x64
  "$release" rebuild "$second" "$guide" --short
  check "both programs and the x64 package built again elsewhere: the same bytes" "$release" compare "$first" "$second/unsigned"
  rm -rf "$second"
  # Signing adds the signature only.
  "$sign" test-authority "$work/authority"
  export QUORVEL_SIGN_CERT="$work/authority/signer.pem" QUORVEL_SIGN_KEY="$work/authority/signer.key"
  local file
  for file in quorvel-x64.exe quorvel-x86.exe "quorvel-$version-x64.msi"; do
    cp "$first/$file" "$work/signed-$file"
    "$sign" sign "$work/signed-$file"
    check "$file signed, its signature removed: the unsigned file" "$sign" same-unsigned "$first/$file" "$work/signed-$file"
  done
  # The zip: the same for the same files, whatever their times, modes and order on disk.
  mkdir -p "$work/zip-a/q" "$work/zip-b/q"
  printf 'a\n' >"$work/zip-a/q/a.txt"; printf 'b\n' >"$work/zip-a/q/b.txt"
  printf 'b\n' >"$work/zip-b/q/b.txt"; printf 'a\n' >"$work/zip-b/q/a.txt"
  chmod 600 "$work/zip-b/q/a.txt"; touch -d '2001-02-03 04:05:06' "$work/zip-b/q/b.txt"
  "$release" zip "$work/zip-a" q "$work/a.zip"
  TZ=Asia/Taipei "$release" zip "$work/zip-b" q "$work/b.zip"
  check "the zip: the same bytes for the same files" cmp "$work/a.zip" "$work/b.zip"
}

bom() {
  local guide dist="$work/dist" out="$work/dist/quorvel.cdx.json"
  rm -rf "$dist"
  guide="$(stand_in_guide "$version")"
  "$release" unsigned "$dist" "$version" "$x64_program" "$x86_program" "$guide"
  local zipfile="$dist/quorvel-$version-windows.zip"
  sbom generate "$out" --version "$version" --build-version "$version.0" --commit 0123abc --epoch 1700000000 \
    --program x64 "$dist/quorvel-x64.exe" "$dist/quorvel-x64.exe" --program x86 "$dist/quorvel-x86.exe" "$dist/quorvel-x86.exe" \
    --file x64 "$dist/quorvel-$version-x64.msi" --file x86 "$dist/quorvel-$version-x86.msi" --file all "$zipfile"
  check "valid CycloneDX 1.5; its hashes those of the files" sbom check "$out" "$dist"
  # Each program's statically linked components, with the Debian package's version (asked here
  # of dpkg on its own).
  local arch cpu component package expected
  for arch in x64 x86; do
    cpu=x86-64; [ "$arch" = x86 ] && cpu=i686
    for component in mingw-w64-crt:mingw-w64-$cpu-dev winpthreads:mingw-w64-$cpu-dev \
                     libstdc++:g++-mingw-w64-$cpu-posix libgcc:gcc-mingw-w64-$cpu-posix; do
      package="${component#*:}"
      expected="$(dpkg-query -W -f '${Version}' "$package")"
      check "quorvel-$arch.exe holds ${component%%:*} from $package $expected" \
        equal "$(bom_field "$out" "quorvel-$arch.exe" "${component%%:*}" debian)" "$package $expected"
    done
    check "quorvel-$arch.exe: libstdc++'s licence" equal "$(bom_field "$out" "quorvel-$arch.exe" libstdc++ licence)" \
      "GPL-3.0-or-later WITH GCC-exception-3.1"
  done
  check "the toolchain: both compilers" bash -c 'grep -q "\"name\": \"x86_64-w64-mingw32-g++-posix\"" "$1" && grep -q "\"name\": \"i686-w64-mingw32-g++-posix\"" "$1"' _ "$out"
  # What the check must refuse: a file that is not the one listed, a bill the schema refuses.
  cp "$out" "$work/bom-before"
  printf 'x' >>"$dist/quorvel-$version-x64.msi"
  check "a package changed after the bill: refused" bash -c '! "$@" 2>/dev/null' _ /usr/bin/python3 "$QUORVEL_ROOT/package/sbom.py" check "$out" "$dist"
  sed 's/"type": "library"/"type": "runtime"/' "$work/bom-before" >"$work/bad-schema.json"
  check "a component type CycloneDX does not know: refused" bash -c '"$@" 2>&1 | grep -q "schema: .*runtime"' _ /usr/bin/python3 "$QUORVEL_ROOT/package/sbom.py" check "$work/bad-schema.json" "$dist"
}

# bom_field BOM PROGRAM COMPONENT debian|licence: one statically linked component's Debian
# package and version, or its licence.
bom_field() {
  /usr/bin/python3 -c 'import json, sys
bom, program, name, what = sys.argv[1:]
for p in json.load(open(bom))["components"]:
    if p["name"] == program:
        for c in p.get("components", []):
            if c["name"] == name:
                props = {x["name"]: x["value"] for x in c.get("properties", [])}
                print(props["quorvel:debian-package"] + " " + props["quorvel:debian-version"] if what == "debian"
                      else c["licenses"][0]["expression"])' "$@"
}

# --- Without Wine: a published release -----------------------------------------------------------
# Time-stamped signatures that outlive their certificate, the signing secret seen by the signing
# calls only, and the check of a published release against a build of its commit.

published_password="quorvel-test-pass-7Qe2"

# published_keys DIR: the tests' own authority; a code-signing certificate it issued that ends
# in a day (as a PKCS#12 file with a password); a time-stamping authority's certificate.
published_keys() {
  local keys="$1"
  rm -rf "$keys"
  mkdir -p "$keys"
  (
    cd "$keys"
    umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -keyout authority.key -out authority.pem \
      -subj "/O=Quorvel test/CN=Quorvel test release authority" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    issue() {
      local name="$1" days="$2" usage="$3"
      openssl req -newkey rsa:2048 -nodes -sha256 -keyout "$name.key" -out "$name.csr" -subj "/O=Quorvel test/CN=Quorvel test $name" 2>/dev/null
      printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=$usage" \
        "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" >"$name.ext"
      openssl x509 -req -in "$name.csr" -CA authority.pem -CAkey authority.key -CAcreateserial -sha256 \
        -days "$days" -extfile "$name.ext" -out "$name.pem" 2>/dev/null
    }
    issue signer 1 codeSigning
    issue stamps 3650 critical,timeStamping
    PASSWORD="$published_password" openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile authority.pem \
      -passout env:PASSWORD -out signer.p12
    rm signer.key
    echo 01 >stamps.serial
    cat >tsa.cnf <<CNF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $keys/stamps.serial
signer_cert = $keys/stamps.pem
signer_key = $keys/stamps.key
certs = $keys/authority.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha256
CNF
  )
}

# The time-stamping authority on 127.0.0.1: started and stopped by this step; its own lifetime
# bounds it should the step end without stopping it.
stamps_pid=""
stamps_url=""
start_stamps() {
  local keys="$1" i
  rm -f "$keys/port"
  /usr/bin/python3 "$QUORVEL_ROOT/tests/win/package/time-stamp-authority.py" "$keys" 1200 >/dev/null 2>"$work/stamps.log" &
  stamps_pid=$!
  for ((i = 0; i < 100; i++)); do
    [ -s "$keys/port" ] && break
    kill -0 "$stamps_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$keys/port" ] || { cat "$work/stamps.log" >&2; echo "package-test: the time-stamping authority did not start" >&2; exit 1; }
  stamps_url="http://127.0.0.1:$(cat "$keys/port")/"
}
stop_stamps() {
  [ -n "$stamps_pid" ] || return 0
  kill "$stamps_pid" 2>/dev/null || true
  wait "$stamps_pid" 2>/dev/null || true
  stamps_pid=""
}

# traced LOG COMMAND...: COMMAND, every program it and its children start noted in LOG with its
# command line and environment (strace, the program-starting call only).
traced() {
  local log="$1"
  shift
  strace -f -qq -v -s 65536 --seccomp-bpf -e trace=execve -e signal=none -o "$log" "$@"
}
# started LOG SECRET...: one line per program started in LOG (the traced command itself left
# out): its name, for a script the script's (bash, env and python3 start scripts), its first
# argument, and whether any SECRET was in its environment (env=yes) or on its command line
# (args=yes).
started() {
  /usr/bin/python3 -c 'import os, re, sys
log, secrets = sys.argv[1], sys.argv[2:]
INTERPRETERS = {"env", "bash", "sh", "dash", "python3"}

def strings_and_lists(text):
    """The quoted strings of an execve line: the path, then the argument and environment lists."""
    path, lists, current, i = None, [], None, 0
    while i < len(text) and len(lists) < 2:
        c = text[i]
        if c == "\"":
            m = re.compile(r"\"((?:[^\"\\]|\\.)*)\"").match(text, i)
            if current is None:
                path = m.group(1)
            else:
                current.append(m.group(1))
            i = m.end()
            continue
        if c == "[":
            current = []
        elif c == "]" and current is not None:
            lists.append(current)
            current = None
        i += 1
    return path, lists

seen, first = set(), True
for line in open(log, encoding="utf-8", errors="replace"):
    m = re.match(r"^(\d+) +execve\((.*)$", line)
    if not m:
        continue
    path, lists = strings_and_lists(m.group(2))
    if path is None or len(lists) < 2:
        continue
    argv, env = lists
    # A program looked for along PATH is tried in each folder: the same call, noted once.
    key = (m.group(1), tuple(argv))
    if key in seen:
        continue
    seen.add(key)
    if first:
        first = False
        continue
    name, rest = os.path.basename(path), argv[1:]
    while name in INTERPRETERS and rest and not rest[0].startswith("-") and "=" not in rest[0]:
        name, rest = os.path.basename(rest[0]), rest[1:]
    in_env = any(s in e for s in secrets for e in env)
    in_args = any(s in a for s in secrets for a in argv)
    print(name, rest[0] if rest else "-", "env=" + ("yes" if in_env else "no"), "args=" + ("yes" if in_args else "no"))
' "$@"
}
# count PATTERN < LINES: the lines that match PATTERN (grep -E).
count() { grep -cE "$1" || true; }

# A guide page as guide.sh makes it: docs/guide.md with a picture of its own for each it names.
published_guide() {
  local pictures="$work/pictures"
  rm -rf "$pictures"
  mkdir -p "$pictures"
  /usr/bin/python3 -c 'import pathlib, re, struct, sys, zlib
source, out = sys.argv[1:]
names = [pathlib.PurePosixPath(m.group(1)).name
         for m in re.finditer(r"^!\[[^\]]*\]\(([^)]+)\)$", open(source, encoding="utf-8").read(), re.M)]
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for i, name in enumerate(names):
    # A 4x4 picture of one colour, another for each name.
    rows = b"".join(b"\0" + bytes((40 * i % 256, 255 - 30 * i % 256, 90)) * 4 for _ in range(4))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    pathlib.Path(out, name).write_bytes(png)' "$QUORVEL_ROOT/docs/guide.md" "$pictures"
  python3 "$QUORVEL_ROOT/scripts/guide-html.py" "$QUORVEL_ROOT/docs/guide.md" "$pictures" "$work/quorvel-guide.html"
  echo "$work/quorvel-guide.html"
}

# checked COPY [UNSIGNED]: package.sh --check-release on COPY, its report in COPY.report and its
# status as the function's.
checked() {
  local status=0
  "$QUORVEL_ROOT/scripts/package.sh" --check-release "$@" >"$1.report" 2>&1 || status=$?
  sed 's/^/  | /' "$1.report"
  return "$status"
}
# checked_with_secret TRACE COPY: the same with the certificate's path and password in package.sh's
# environment, as a release manager's shell may hold them, every program it starts noted in TRACE.
checked_with_secret() {
  local status=0
  traced "$1" env QUORVEL_SIGN_PKCS12="$work/keys/signer.p12" QUORVEL_SIGN_PASSWORD="$published_password" \
    "$QUORVEL_ROOT/scripts/package.sh" --check-release "$2" >"$2.report" 2>&1 || status=$?
  sed 's/^/  | /' "$2.report"
  return "$status"
}
reports() { grep -qF -- "$2" "$1.report" || { echo "  the report does not say: $2" >&2; return 1; }; }
# resign FILE: a planted file signed again (as one who changed it would), without a stamp.
resign() {
  osslsigncode remove-signature -in "$1" -out "$1.unsigned" >/dev/null 2>&1 || cp "$1" "$1.unsigned"
  mv "$1.unsigned" "$1"
  QUORVEL_SIGN_PKCS12="$work/keys/signer.p12" QUORVEL_SIGN_PASSWORD="$published_password" QUORVEL_SIGN_TIMESTAMP_URL="" \
    "$sign" sign "$1"
}
resum() { (cd "$1" && sha256sum "quorvel-$version-windows.zip" "quorvel-$version-x64.msi" "quorvel-$version-x86.msi" "quorvel-$version.cdx.json" >SHA256SUMS); }

# The planted changes, one to a copy of the release.
plant_program_in_package() {
  local copy="$1" out="$work/plant-files" program
  rm -rf "$out"; mkdir -p "$out"
  (cd "$out" && msiextract "$copy/quorvel-$version-x64.msi" >/dev/null)
  program="$(find "$out" -name quorvel.exe)"
  changed_copy "$program" $(($(stat -c %s "$program") / 3)) "$out/changed.exe"
  "$msi" build x64 "$version" "$out/changed.exe" "$(find "$out" -name quorvel-guide.html)" "$copy/quorvel-$version-x64.msi"
  resign "$copy/quorvel-$version-x64.msi"
  resum "$copy"
}
plant_zip_member() {
  local copy="$1" out="$work/plant-zip" name="quorvel-$version-windows"
  rm -rf "$out"; mkdir -p "$out"
  unzip -q "$copy/$name.zip" -d "$out"
  # One letter of the guide's text; the checksums inside follow it.
  python3 -c 'import sys
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
open(path, "w", encoding="utf-8").write(text.replace("<h1>", "<h1>X", 1))' "$out/$name/quorvel-guide.html"
  (cd "$out/$name" && sha256sum quorvel-x64.exe quorvel-x86.exe quorvel-guide.html >SHA256SUMS)
  "$release" zip "$out" "$name" "$copy/$name.zip"
  resum "$copy"
}
plant_table_row() {
  local copy="$1" package="$1/quorvel-$version-x86.msi"
  osslsigncode remove-signature -in "$package" -out "$package.unsigned" >/dev/null
  mv "$package.unsigned" "$package"
  msibuild "$package" -q "UPDATE \`Property\` SET \`Value\` = 'Someone Else' WHERE \`Property\` = 'Manufacturer'"
  resign "$package"
  resum "$copy"
}

published() {
  [ -f "$x86_program" ] || { echo "package-test: no x86 program $x86_program (scripts/build.sh)" >&2; exit 1; }
  if [ -n "$(git -C "$QUORVEL_ROOT" status --porcelain --untracked-files=no)" ]; then
    echo "package-test: NOTE: the checkout has changes not committed; the check builds its last commit, without them"
  fi
  local keys="$work/keys" dist="$work/dist" url build_version guide
  published_keys "$keys"
  guide="$(published_guide)"
  build_version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$QUORVEL_WIN_BIN/CMakeCache.txt")"
  trap stop_stamps EXIT
  start_stamps "$keys"
  url="$stamps_url"
  export QUORVEL_SIGN_TIMESTAMP_CA="$keys/authority.pem"

  # The release, as package.sh publishes it, its certificate and password handed to it in the
  # environment; every program it starts noted.
  rm -rf "$dist"
  check "the release is published, every signature time-stamped" traced "$work/publish.trace" \
    env QUORVEL_SIGN_PKCS12="$keys/signer.p12" QUORVEL_SIGN_PASSWORD="$published_password" QUORVEL_SIGN_TIMESTAMP_URL="$url" \
    "$release" publish "$dist" "$version" "$build_version" "$x64_program" "$x86_program" "$guide" "$keys/authority.pem"
  local programs tool
  programs="$(started "$work/publish.trace" "$published_password" "$keys/signer.p12")"
  check "the password and the key's path: in the environment of the publishing step and its signing calls only" \
    equal "$(grep -E 'env=yes' <<<"$programs" | grep -vE '^(release\.sh publish|sign\.sh sign) ' || true)" ""
  check "osslsigncode signed four times, the key named on its command line, the password not in its environment" \
    equal "$(count '^osslsigncode sign env=no args=yes' <<<"$programs")/$(count '^osslsigncode sign ' <<<"$programs")" "4/4"
  check "no other program gets the key's path on its command line" \
    equal "$(grep -E 'args=yes' <<<"$programs" | grep -vE '^osslsigncode sign ' || true)" ""
  for tool in wixl msibuild msiextract zip unzip; do
    check "the packaging tool $tool was started (and seen)" test "$(count "^$tool " <<<"$programs")" -gt 0
  done

  # The stamps: each published signature, and the same files signed without a stamp, verified
  # now and at a time after the certificate's end (it was made to last a day).
  local later=$(($(date +%s) + 3 * 86400)) name="quorvel-$version-windows" row file stamped
  mkdir -p "$work/unpacked" "$work/unstamped"
  unzip -q -o "$dist/$name.zip" -d "$work/unpacked"
  cp "$dist/unsigned/quorvel-x64.exe" "$dist/unsigned/quorvel-$version-x86.msi" "$work/unstamped/"
  for file in "$work/unstamped/"*; do
    QUORVEL_SIGN_PKCS12="$keys/signer.p12" QUORVEL_SIGN_PASSWORD="$published_password" QUORVEL_SIGN_TIMESTAMP_URL="" "$sign" sign "$file"
  done
  stop_stamps
  for row in "stamped $work/unpacked/$name/quorvel-x64.exe" "stamped $work/unpacked/$name/quorvel-x86.exe" \
             "stamped $dist/quorvel-$version-x64.msi" "stamped $dist/quorvel-$version-x86.msi" \
             "unstamped $work/unstamped/quorvel-x64.exe" "unstamped $work/unstamped/quorvel-$version-x86.msi"; do
    stamped="${row%% *}"; file="${row#* }"
    check "$stamped ${file##*/}: verifies now" verifies "$keys/authority.pem" "$file"
    if [ "$stamped" = stamped ]; then
      check "stamped ${file##*/}: osslsigncode shows the stamp" \
        bash -c '"$1" verify "$2" "$3" --time-stamped | grep -q "time-stamped"' _ "$sign" "$keys/authority.pem" "$file"
      check "stamped ${file##*/}: valid after the certificate's end" "$sign" verify "$keys/authority.pem" "$file" --time-stamped --at "$later"
    else
      check "unstamped ${file##*/}: refused after the certificate's end" \
        bash -c '! "$1" verify "$2" "$3" --at "$4" >/dev/null 2>&1' _ "$sign" "$keys/authority.pem" "$file" "$later"
    fi
  done

  # The published release checked against a build of its commit, the secret in the environment
  # again: the build's calls never see it.
  local published="$work/published"
  rm -rf "$published"; mkdir -p "$published"
  cp "$dist/$name.zip" "$dist/quorvel-$version-x64.msi" "$dist/quorvel-$version-x86.msi" "$dist/quorvel-$version.cdx.json" "$dist/SHA256SUMS" "$published/"
  check "the published release: what its commit builds (exit 0)" checked_with_secret "$work/check.trace" "$published"
  for file in "quorvel-$version-x64.msi" "quorvel-$version-x86.msi" "$name.zip" "quorvel-$version.cdx.json" SHA256SUMS; do
    check "the published release: $file the same" reports "$published" "same: $file"
  done
  programs="$(started "$work/check.trace" "$published_password" "$keys/signer.p12")"
  check "package.sh started the build (cmake) and the compilers" \
    test "$(count '^cmake ' <<<"$programs")" -gt 0 -a "$(count '^(x86_64|i686)-w64-mingw32-g\+\+' <<<"$programs")" -gt 0
  check "nothing package.sh started saw the password or the key's path" \
    equal "$(grep -E '(env|args)=yes' <<<"$programs" | grep -vE '^package\.sh --check-release ' || true)" ""

  # One planted change to each copy: reported, by name; the other files the same.
  local plant what copy others
  for plant in "program_in_package|quorvel-$version-x64.msi: quorvel.exe inside it, its signature removed, is not the program the commit builds|quorvel-$version-x86.msi $name.zip" \
               "zip_member|$name.zip: member $name/quorvel-guide.html is not the commit's|quorvel-$version-x64.msi quorvel-$version-x86.msi" \
               "table_row|quorvel-$version-x86.msi: its tables, streams or summary, its signature removed, are not the commit's: Property.idt|quorvel-$version-x64.msi $name.zip"; do
    IFS='|' read -r what row others <<<"$plant"
    copy="$work/planted-$what"
    rm -rf "$copy"; cp -r "$published" "$copy"; rm -f "$copy.report"
    "plant_$what" "$copy"
    check "planted ${what//_/ }: the check fails" bash -c '! checked "$@"' _ "$copy" "$dist/unsigned"
    check "planted ${what//_/ }: reported as DIFFERENT: $row" reports "$copy" "DIFFERENT: $row"
    for file in $others; do
      check "planted ${what//_/ }: $file the same" reports "$copy" "same: $file"
    done
  done
}
export -f checked

# --- Under Wine, in a prefix of the tests' own ---------------------------------------------------

# The prefix stands in for an operator's clean PC: our programs start in it as everywhere else
# (scripts/wine-run.sh), without the project's prefix or fonts set up in it.
export QUORVEL_OWN_PREFIX="$work/prefix"
export WINEPREFIX="$QUORVEL_OWN_PREFIX"
export DISPLAY=
winpath() { local p="Z:$1"; echo "${p//\//\\}"; }
# wine_call TOOL ARGS...: one of Wine's own tools (msiexec, reg), bounded.
wine_call() { bounded "$QUORVEL_WINE_START_WAIT_S" "package-test: $*" "$QUORVEL_WINE" "$@"; }
# run_ours EXE ARGS...: one of our programs, bounded.
run_ours() { bounded "$QUORVEL_WINE_START_WAIT_S" "package-test: ${1##*/}" "$QUORVEL_ROOT/scripts/wine-run.sh" "$@"; }
stop_prefix_server() { bounded_quiet "$QUORVEL_WINE_CALL_WAIT_S" "package-test: stopping the server" wineserver -w || true; }

# msiexec ARGS... LOG: Windows Installer, silent, with a full log; its status.
msiexec() {
  local log="$work/${*: -1}.log" args=("${@:1:$#-1}")
  echo "msiexec ${args[*]} /qn"
  wine_call msiexec "${args[@]}" /qn /l*v "$(winpath "$log")" >/dev/null 2>&1
}

setup() {
  # A prefix an interrupted run left behind is made again, its server ended first.
  if [ -d "$WINEPREFIX" ]; then cleanup; fi
  mkdir -p "$WINEPREFIX"
  echo "package-test: making the prefix $WINEPREFIX"
  bounded "$QUORVEL_WINE_BOOT_WAIT_S" "package-test: making the prefix" "$QUORVEL_WINE" wineboot -u >"$work/wineboot.log" 2>&1
  stop_prefix_server
  [ -f "$WINEPREFIX/system.reg" ] || { echo "package-test: the prefix was not made; see $work/wineboot.log" >&2; exit 1; }
  wine_call reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
  # The driver is taken when the prefix's desktop starts: the next server starts with it.
  stop_prefix_server
  "$sign" test-authority "$work/authority"
  export QUORVEL_SIGN_CERT="$work/authority/signer.pem" QUORVEL_SIGN_KEY="$work/authority/signer.key"
  local guide next_guide
  guide="$(stand_in_guide "$version")"
  next_guide="$(stand_in_guide "$next_version")"
  cp "$x64_program" "$work/quorvel-x64.exe"
  # The next version's program differs from this one's in its link time stamp only.
  python3 -c 'import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
pe = struct.unpack_from("<I", data, 0x3C)[0]
struct.pack_into("<I", data, pe + 8, struct.unpack_from("<I", data, pe + 8)[0] + 1)
open(sys.argv[2], "wb").write(data)' "$x64_program" "$work/quorvel-x64-next.exe"
  "$sign" sign "$work/quorvel-x64.exe"
  "$sign" sign "$work/quorvel-x64-next.exe"
  "$msi" build x64 "$version" "$work/quorvel-x64.exe" "$guide" "$work/quorvel-$version-x64.msi"
  "$msi" build x64 "$next_version" "$work/quorvel-x64-next.exe" "$next_guide" "$work/quorvel-$next_version-x64.msi"
  "$sign" sign "$work/quorvel-$version-x64.msi"
  "$sign" sign "$work/quorvel-$next_version-x64.msi"
  if [ -f "$x86_program" ]; then
    cp "$x86_program" "$work/quorvel-x86.exe"
    "$sign" sign "$work/quorvel-x86.exe"
    "$msi" build x86 "$version" "$work/quorvel-x86.exe" "$guide" "$work/quorvel-$version-x86.msi"
    "$sign" sign "$work/quorvel-$version-x86.msi"
  fi
}

drive_c() { echo "$WINEPREFIX/drive_c"; }
UNINSTALL_64='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
UNINSTALL_32='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'

# entries KEY: one line per installed-programs entry named Quorvel under KEY:
# "{code} version publisher helplink".
entries() {
  wine_call reg query "$1" /s 2>/dev/null | tr -d '\r' | awk '
    function flush() { if (name == "Quorvel") print key, version, publisher, help; name = version = publisher = help = "" }
    /^HKEY_/ { flush(); key = $0; sub(/.*\\/, "", key); next }
    $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { version = $3 }
    $1 == "Publisher" { publisher = $3 } $1 == "HelpLink" { help = $0; sub(/^ *HelpLink +REG_SZ +/, "", help) }
    END { flush() }'
}

shortcuts() { find "$(drive_c)" -name "$caption.lnk" | sed "s|^$(drive_c)/||"; }
same_file() { cmp -s "$1" "$2"; }

# installed ARCH VERSION PROGRAM FOLDER KEY: what one installed version must show.
installed() {
  local arch="$1" installed_version="$2" program="$3" folder="$4" key="$5" code
  code="$("$msi" product-code "$arch" "$installed_version")"
  check "one entry: {$code}, $installed_version, publisher Quorvel, the guide as help link" \
    equal "$(entries "$key")" "{$code} $installed_version Quorvel C:\\${folder//\//\\}\\quorvel-guide.html"
  check "the program in $folder is the signed one of $installed_version" same_file "$(drive_c)/$folder/quorvel.exe" "$program"
  check "the guide of $installed_version beside it" same_file "$(drive_c)/$folder/quorvel-guide.html" "$work/guide-$installed_version.html"
  check "one Start-menu shortcut named \"$caption\"" bash -c '[ "$(printf "%s\n" "$1" | grep -c "Start Menu/Programs/")" = 1 ]' _ "$(shortcuts)"
  check "the entry's icon is kept by Windows Installer" test -f "$(drive_c)/windows/Installer/{$code}/quorvel.ico"
}

# removed ARCH VERSION...: nothing of ours left after removal.
removed() {
  local arch="$1" v code leftover
  shift
  check "no folder Quorvel in either Program Files" test ! -e "$(drive_c)/Program Files/Quorvel" -a ! -e "$(drive_c)/Program Files (x86)/Quorvel"
  check "no shortcut in any Start menu" equal "$(shortcuts)" ""
  check "no installed-programs entry (64- and 32-bit views)" equal "$(entries "$UNINSTALL_64")$(entries "$UNINSTALL_32")" ""
  for v in "$@"; do
    code="$("$msi" product-code "$arch" "$v")"
    check "no cached icon of $v in C:\\windows\\Installer" test ! -e "$(drive_c)/windows/Installer/{$code}"
  done
  # The registry as saved when the prefix's server ends: no product code, no UpgradeCode (also in
  # Windows Installer's packed form), no path of ours.
  stop_prefix_server
  local patterns=(-e Quorvel -e "$caption")
  for v in "$@"; do patterns+=(-e "$("$msi" product-code "$arch" "$v")" -e "$(packed "$("$msi" product-code "$arch" "$v")")"); done
  patterns+=(-e "$(packed "$UPGRADE_CODE_X64")" -e "$(packed "$UPGRADE_CODE_X86")" -e "${UPGRADE_CODE_X64//[\{\}]/}" -e "${UPGRADE_CODE_X86//[\{\}]/}")
  leftover="$(grep -i -l -F "${patterns[@]}" "$WINEPREFIX"/*.reg || true)"
  check "no registry value or key of ours (product codes, UpgradeCodes, paths)" equal "$leftover" ""
}

# Windows Installer's packed GUID: each group's hex digits reversed (the last two groups by byte).
packed() {
  python3 -c 'import sys
g = sys.argv[1].strip("{}").split("-")
first = [p[::-1] for p in g[:3]]
rest = "".join(g[3:])
print("".join(first) + "".join(rest[i:i + 2][::-1] for i in range(0, len(rest), 2)))' "$1"
}

starts() {
  local out status=0
  out="$(run_ours "$checker" "$1" 2>&1)" || status=$?
  echo "$out" | sed 's/^/  /'
  return "$status"
}

x64() {
  local folder="Program Files/Quorvel" key="$UNINSTALL_64" status
  local first="$work/quorvel-$version-x64.msi" next="$work/quorvel-$next_version-x64.msi"
  check "install $version silently" msiexec /i "$(winpath "$first")" install-x64
  installed x64 "$version" "$work/quorvel-x64.exe" "$folder" "$key"
  check "the installed program starts and shows its dialog" starts 'C:\Program Files\Quorvel\quorvel.exe'
  check "the same package again: done, nothing to do" msiexec /i "$(winpath "$first")" reinstall-x64
  installed x64 "$version" "$work/quorvel-x64.exe" "$folder" "$key"
  check "upgrade to $next_version silently" msiexec /i "$(winpath "$next")" upgrade-x64
  installed x64 "$next_version" "$work/quorvel-x64-next.exe" "$folder" "$key"
  status=0
  msiexec /i "$(winpath "$first")" downgrade-x64 || status=$?
  # 1603, "fatal error during installation", as a Unix status (its low byte).
  check "$version over $next_version refused (status $status)" equal "$status" $((1603 & 255))
  installed x64 "$next_version" "$work/quorvel-x64-next.exe" "$folder" "$key"
  check "remove silently" msiexec /x "$(winpath "$next")" remove-x64
  removed x64 "$version" "$next_version"
}

x86() {
  local problem
  problem="$(wine32_problem)"
  if [ -n "$problem" ]; then
    echo "the x86 package's installation SKIPPED: $problem"
    exit 77
  fi
  if [ ! -f "$work/quorvel-$version-x86.msi" ]; then
    echo "package-test: no x86 package: the 32-bit program was not built (scripts/build.sh)" >&2
    exit 1
  fi
  local folder="Program Files (x86)/Quorvel"
  check "install the x86 package silently" msiexec /i "$(winpath "$work/quorvel-$version-x86.msi")" install-x86
  installed x86 "$version" "$work/quorvel-x86.exe" "$folder" "$UNINSTALL_32"
  check "nothing in the 64-bit Program Files" test ! -e "$(drive_c)/Program Files/Quorvel"
  check "the installed 32-bit program starts and shows its dialog" starts 'C:\Program Files (x86)\Quorvel\quorvel.exe'
  check "remove silently" msiexec /x "$(winpath "$work/quorvel-$version-x86.msi")" remove-x86
  removed x86 "$version"
}

# refused_over ARCH PACKAGE FOLDER KEY PROGRAM OTHER OTHER_PACKAGE OTHER_FOLDER OTHER_KEY: with
# ARCH's package installed, OTHER's is refused because ARCH's product was found (the message it
# then shows is checked in the tables: Wine's silent log leaves it out), and nothing of OTHER's
# is installed; then ARCH's is removed.
refused_over() {
  local arch="$1" package="$2" folder="$3" key="$4" program="$5"
  local other="$6" other_package="$7" other_folder="$8" other_key="$9" status=0 code
  code="$("$msi" product-code "$arch" "$version")"
  check "install the $arch package" msiexec /i "$(winpath "$package")" first-$arch
  msiexec /i "$(winpath "$other_package")" $other-over-$arch || status=$?
  check "the $other package where the $arch one is installed: refused (status $status)" equal "$status" $((1603 & 255))
  check "refused for the installed $arch product {$code}" \
    grep -aqF "OTHER_ARCHITECTURE_FOUND = {$code}" "$work/$other-over-$arch.log"
  installed "$arch" "$version" "$program" "$folder" "$key"
  check "nothing of the $other package: no entry, no folder" \
    equal "$(entries "$other_key")$(test -e "$(drive_c)/$other_folder" && echo "$other_folder")" ""
  check "remove the $arch package" msiexec /x "$(winpath "$package")" remove-first-$arch
  removed "$arch" "$version"
}

# One package per PC, both orders. Refused rather than replaced: the two share the Start-menu
# shortcut, and which architecture a PC runs is IT's decision, made once, which a package run
# for the other should not undo without a word (an older x64 replacing a newer x86 would be a
# downgrade by another road).
both() {
  local p64="$work/quorvel-$version-x64.msi" p86="$work/quorvel-$version-x86.msi"
  if [ ! -f "$p86" ]; then
    echo "package-test: no x86 package: the 32-bit program was not built (scripts/build.sh)" >&2
    exit 1
  fi
  refused_over x64 "$p64" "Program Files/Quorvel" "$UNINSTALL_64" "$work/quorvel-x64.exe" \
    x86 "$p86" "Program Files (x86)/Quorvel" "$UNINSTALL_32"
  refused_over x86 "$p86" "Program Files (x86)/Quorvel" "$UNINSTALL_32" "$work/quorvel-x86.exe" \
    x64 "$p64" "Program Files/Quorvel" "$UNINSTALL_64"
}

cleanup() {
  bounded_quiet "$QUORVEL_WINE_CALL_WAIT_S" "package-test: ending the prefix's server" wineserver -k || true
  rm -rf "$WINEPREFIX"
}

case "$step" in
  tables|signatures|reproducible|bom|published|x64|x86|both) mkdir -p "$work"; "$step"; finish ;;
  setup|cleanup) "$step" ;;
  *) echo "package-test: unknown step $step" >&2; exit 2 ;;
esac
