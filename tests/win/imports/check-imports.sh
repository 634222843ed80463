#!/usr/bin/env bash
# Checks that Windows executables import only what Windows 7 already has: every
# DLL!function in their import tables (objdump -p) must be on the allowed list.
#   check-imports.sh LIST EXE...
# Prints each import that is not on the list and exits 1 if there is any (or if an
# executable's import table cannot be read).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 LIST EXE..." >&2; exit 2; }
list="$1"; shift
[ -f "$list" ] || { echo "check-imports: no list $list" >&2; exit 2; }

# DLL!function, one a line; DLL names in lower case (Windows matches them without case),
# function names as they are (those it matches exactly).
imports_of() {
  LC_ALL=C objdump -p "$1" | awk '
    /^\tDLL Name: / { dll = tolower($3); next }
    /^\tvma: / { in_table = 1; next }
    in_table && NF == 0 { in_table = 0; next }
    in_table && dll != "" { name = $NF; if ($2 ~ /^[0-9]+$/ || $1 ~ /^[0-9a-f]+$/) print dll "!" name }'
}

allowed="$(awk -F'!' '/^[^#]/ && NF == 2 { print tolower($1) "!" $2 }' "$list" | sort -u)"
status=0
for exe in "$@"; do
  found="$(imports_of "$exe" | sort -u)"
  if [ -z "$found" ]; then
    echo "check-imports: no imports read from $exe" >&2
    status=1
    continue
  fi
  extra="$(comm -23 <(echo "$found") <(echo "$allowed"))"
  if [ -n "$extra" ]; then
    echo "check-imports: $exe imports what is not on $list:"
    echo "$extra" | sed 's/^/  /'
    status=1
  else
    echo "check-imports: $exe: $(echo "$found" | wc -l) imports, all on the list"
  fi
done
exit $status
