#!/usr/bin/env bash
# CTest's emulator for the Windows trees: runs a test program, 32- or 64-bit, the way every
# program of ours is run under Wine (env.sh: wine_exec).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
wine_exec "$@"
