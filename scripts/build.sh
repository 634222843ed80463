#!/usr/bin/env bash
# Configures and builds the trees:
#   build.sh [all]   build/host (native, sanitizers), build/win (64-bit mingw-w64), build/win32
#                    (32-bit mingw-w64: the program and the tests run against it) and build/linux32
#                    (the preload libraries for Wine's 32-bit half): everything, tests too.
#   build.sh run     only what scripts/run.sh runs: the simulated module, the port-link tool and
#                    the preload libraries (host), quorvel.exe and its driver (64-bit).
# A tree first configured for running gets its tests added by the next full build.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
mode="${1:-all}"
case "$mode" in
  all|run) ;;
  *) echo "usage: $0 [all|run]" >&2; exit 2 ;;
esac
jobs="$(nproc)"
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)

# configure TREE [cmake options...]: configures TREE on first use; a full build turns its tests
# on where a run configured it without them.
configure() {
  local tree="$1"
  shift
  local tests=ON
  [ "$mode" = run ] && tests=OFF
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    cmake -S "$QUORVEL_ROOT" -B "$tree" "${gen[@]}" -DQUORVEL_TESTS="$tests" "$@" >/dev/null
  elif [ "$mode" = all ] && grep -qx 'QUORVEL_TESTS:BOOL=OFF' "$tree/CMakeCache.txt"; then
    cmake -S "$QUORVEL_ROOT" -B "$tree" -DQUORVEL_TESTS=ON >/dev/null
  fi
}

configure "$QUORVEL_HOST_BIN" -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure "$QUORVEL_WIN_BIN" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$QUORVEL_ROOT/cmake/mingw-w64-x86_64.cmake"

# link_preload ARCH TREE: where ld.so's $LIB leads a process of that half (see env.sh), the
# preload libraries built in TREE.
link_preload() {
  local dir="$QUORVEL_PRELOAD_DIR/lib/$1" lib
  mkdir -p "$dir"
  for lib in ptyfix trapfix; do ln -sfn "$2/libquorvel-$lib.so" "$dir/libquorvel-$lib.so"; done
}

if [ "$mode" = run ]; then
  cmake --build "$QUORVEL_HOST_BIN" -j "$jobs" \
    --target quorvel-module-sim quorvel-port-link quorvel-ptyfix quorvel-trapfix
  link_preload x86_64-linux-gnu "$QUORVEL_HOST_BIN"
  cmake --build "$QUORVEL_WIN_BIN" -j "$jobs" --target quorvel quorvel-drive
  exit 0
fi

configure "$QUORVEL_LINUX32_BIN" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$QUORVEL_ROOT/cmake/linux-i686.cmake"
configure "$QUORVEL_WIN32_BIN" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$QUORVEL_ROOT/cmake/mingw-w64-i686.cmake" -DQUORVEL_WIN_TESTS=RELEASE
cmake --build "$QUORVEL_HOST_BIN" -j "$jobs"
link_preload x86_64-linux-gnu "$QUORVEL_HOST_BIN"
cmake --build "$QUORVEL_LINUX32_BIN" -j "$jobs"
link_preload i386-linux-gnu "$QUORVEL_LINUX32_BIN"
cmake --build "$QUORVEL_WIN_BIN" -j "$jobs"
cmake --build "$QUORVEL_WIN32_BIN" -j "$jobs"
