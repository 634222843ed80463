#!/usr/bin/env bash
# Configures and builds both trees: build/host (native, sanitizers) and build/win (mingw-w64).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
jobs="$(nproc)"
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)

if [ ! -f "$QUORVEL_HOST_BIN/CMakeCache.txt" ]; then
  cmake -S "$QUORVEL_ROOT" -B "$QUORVEL_HOST_BIN" "${gen[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$QUORVEL_HOST_BIN" -j "$jobs"

if [ ! -f "$QUORVEL_WIN_BIN/CMakeCache.txt" ]; then
  cmake -S "$QUORVEL_ROOT" -B "$QUORVEL_WIN_BIN" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$QUORVEL_ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$QUORVEL_WIN_BIN" -j "$jobs"
