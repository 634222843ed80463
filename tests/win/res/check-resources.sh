#!/usr/bin/env bash
# Checks, without running it, that a linked Windows program carries every resource its
# resource script compiles to (dialog, icon, banner, version record, manifest), unchanged:
#   check-resources.sh WINDRES EXE RESOURCE-OBJECT
# windres reads both back as resource script text; any difference fails.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 WINDRES EXE RESOURCE-OBJECT" >&2; exit 2; }
windres="$1" exe="$2" res="$3"
from_exe="$("$windres" -i "$exe" -O rc)"
from_res="$("$windres" -i "$res" -J coff -O rc)"
if [ -z "$from_res" ]; then
  echo "check-resources: no resources read from $res" >&2
  exit 1
fi
if [ "$from_exe" != "$from_res" ]; then
  echo "check-resources: the resources of $exe differ from $res:" >&2
  diff <(echo "$from_res") <(echo "$from_exe") | head -40 >&2
  exit 1
fi
echo "check-resources: $exe carries its $(grep -c '^/\* Type:' <<<"$from_res") resources as compiled"
