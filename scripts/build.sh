#!/usr/bin/env bash
# Configures (CMakePresets.json) and builds the project's trees under $QUORVEL_BUILD.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/front.sh"

usage() {
  cat <<'EOF'
usage: build.sh [all|run|host]
  all (default)  every tree, tests too: host (native, sanitizers), linux32 (the preload libraries
                 for Wine's 32-bit half), win (64-bit Windows) and win32 (32-bit Windows: the
                 program and the tests run against it)
  run            only what run.sh runs: the simulated module, the port-link tool and the preload
                 libraries (host), quorvel.exe and its drive (win)
  host           only the host tree, tests too (fuzz.sh)
A tree first configured for running gets its tests added by the next full build.
EOF
}
front_options "$@"
mode="${1:-all}"
case "$mode" in
  all|run|host) ;;
  *) front_usage_error "unknown mode $mode" ;;
esac

# tree_dir PRESET: where that preset's tree lives ($QUORVEL_BUILD/PRESET).
tree_dir() { echo "$QUORVEL_BUILD/$1"; }

# configure PRESET: configures the tree on first use; a full build turns its tests on where a run
# configured it without them.
configure() {
  local tree tests=ON
  tree="$(tree_dir "$1")"
  [ "$mode" = run ] && tests=OFF
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    cmake --preset "$1" -B "$tree" -DQUORVEL_TESTS="$tests" >/dev/null
  elif [ "$mode" = all ] && grep -qx 'QUORVEL_TESTS:BOOL=OFF' "$tree/CMakeCache.txt"; then
    cmake -S "$QUORVEL_ROOT" -B "$tree" -DQUORVEL_TESTS=ON >/dev/null
  fi
}

# build PRESET [TARGET...]: configures and builds that tree (all of it, or the targets named).
build() {
  local preset="$1"
  shift
  configure "$preset"
  cmake --build "$(tree_dir "$preset")" ${1:+--target "$@"}
}

# link_preload ARCH PRESET: where ld.so's $LIB leads a process of that half (see env.sh), the
# preload libraries built in that tree.
link_preload() {
  local dir="$QUORVEL_PRELOAD_DIR/lib/$1" lib
  mkdir -p "$dir"
  for lib in ptyfix trapfix; do ln -sfn "$(tree_dir "$2")/libquorvel-$lib.so" "$dir/libquorvel-$lib.so"; done
}

if [ "$mode" = run ]; then
  build host quorvel-module-sim quorvel-port-link quorvel-ptyfix quorvel-trapfix
  link_preload x86_64-linux-gnu host
  build win quorvel quorvel-drive
  exit 0
fi

build host
link_preload x86_64-linux-gnu host
[ "$mode" = host ] && exit 0
build linux32
link_preload i386-linux-gnu linux32
build win
build win32
