#!/usr/bin/env bash
# Configures and builds the trees: build/host (native, sanitizers), build/win (64-bit mingw-w64)
# and build/win32 (32-bit mingw-w64: the program and the tests run against it).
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
if [ ! -f "$QUORVEL_WIN32_BIN/CMakeCache.txt" ]; then
  cmake -S "$QUORVEL_ROOT" -B "$QUORVEL_WIN32_BIN" "${gen[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$QUORVEL_ROOT/cmake/mingw-w64-i686.cmake" -DQUORVEL_WIN_TESTS=RELEASE >/dev/null
fi
cmake --build "$QUORVEL_WIN_BIN" -j "$jobs"
cmake --build "$QUORVEL_WIN32_BIN" -j "$jobs"
