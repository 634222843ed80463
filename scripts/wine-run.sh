#!/usr/bin/env bash
# CTest's emulator for the Windows trees: runs a test program, 32- or 64-bit, the way every
# program of ours is run under Wine (env.sh: wine_exec).
set -euo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  cat <<'USAGE'
usage: wine-run.sh PROGRAM [ARGUMENTS...]
Runs a program of ours, 32- or 64-bit, in the project's prefix as every script does (CTest's
emulator for the Windows trees).
USAGE
  exit 0
fi
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
wine_exec "$@"
