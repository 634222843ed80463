#!/usr/bin/env bash
# Checks that Windows executables import only what Windows 7 SP1 itself exports: every
# DLL!function in their import tables (objdump -p) must be on that DLL's list of exports,
# EXPORTS/<dll>.txt (one name a line; a name followed by x64 or x86 is exported by that build
# of the DLL only, and counts only for executables of that architecture).
#   check-imports.sh EXPORTS EXE...
# Prints each import that Windows 7 lacks (a function not on its DLL's list, or a DLL without
# a list: none of the system's) and exits 1 if there is any (or if an executable's import
# table cannot be read).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 EXPORTS EXE..." >&2; exit 2; }
exports="$1"; shift
[ -d "$exports" ] || { echo "check-imports: no folder $exports" >&2; exit 2; }

# DLL!function, one a line; DLL names in lower case (Windows matches them without case),
# function names as they are (those it matches exactly).
imports_of() {
  LC_ALL=C objdump -p "$1" | awk '
    /^\tDLL Name: / { dll = tolower($3); next }
    /^\tvma: / { in_table = 1; next }
    in_table && NF == 0 { in_table = 0; next }
    in_table && dll != "" { name = $NF; if ($2 ~ /^[0-9]+$/ || $1 ~ /^[0-9a-f]+$/) print dll "!" name }'
}

# x64 or x86, from the executable's object format.
architecture_of() {
  case "$(LC_ALL=C objdump -f "$1" | sed -n 's/.*file format //p')" in
    pei-x86-64) echo x64 ;;
    pei-i386) echo x86 ;;
    *) return 1 ;;
  esac
}

# Every DLL!function Windows 7 exports to an executable of architecture $1.
exports_for() {
  local list dll
  for list in "$exports"/*.txt; do
    dll="$(basename "$list" .txt | tr '[:upper:]' '[:lower:]')"
    awk -v dll="$dll" -v arch="$1" '/^[^#]/ && NF >= 1 && (NF == 1 || $2 == arch) { print dll "!" $1 }' "$list"
  done | LC_ALL=C sort -u
}

status=0
for exe in "$@"; do
  arch="$(architecture_of "$exe")" || { echo "check-imports: $exe is no Windows executable" >&2; status=1; continue; }
  found="$(imports_of "$exe" | LC_ALL=C sort -u)"
  if [ -z "$found" ]; then
    echo "check-imports: no imports read from $exe" >&2
    status=1
    continue
  fi
  extra="$(LC_ALL=C comm -23 <(echo "$found") <(exports_for "$arch"))"
  if [ -n "$extra" ]; then
    echo "check-imports: $exe ($arch) imports what Windows 7 lacks:"
    echo "$extra" | sed 's/^/  /'
    status=1
  else
    echo "check-imports: $exe ($arch): $(echo "$found" | wc -l) imports, all exported by Windows 7"
  fi
done
exit $status
