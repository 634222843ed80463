# shellcheck shell=bash
# Sourced by every entry point (run, test, package, guide, screenshot, fuzz, bench), and for
# their help by build.sh, setup.sh and wine-server.sh: the front they share, so that each says
# only what is its own. The script defines `usage` (its help: the
# usage line first), sources this file, and then uses
#   front_options "$@"        -h/--help prints the help and ends the script with status 0
#   front_no_arguments "$@"   the same for a script that takes no arguments: any is refused
#   front_usage_error MESSAGE the message and the usage line on stderr, status 2
#   front_setup run|test      installs what it needs (setup.sh)
#   front_build run|all|host  configures and builds the trees (build.sh)
#   front_ready_all           both, for everything: every package, every tree
#   front_needs FILE...       stops, naming build.sh, when a file it runs is not built
#   front_server null         starts the prefix's server on the null driver, stopped at the end
#   front_at_end FUNCTION     FUNCTION runs at the end (the last added first), before the
#                             server stops
# One EXIT trap does the teardown and keeps the script's status.
# Sourced, never run: run, it only says what it is (status 0 for --help).
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "usage: source scripts/front.sh   (the entry points' shared front: help, set-up, build, the prefix's server, one teardown)"; [ "${1:-}" = --help ]; exit; }
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

front_name="${0##*/}"
front_end_steps=()
front_server_started=0

front_options() {
  local arg
  for arg in "$@"; do
    case "$arg" in
      --) return 0 ;;
      -h|--help) usage; exit 0 ;;
    esac
  done
}

front_no_arguments() {
  front_options "$@"
  [ $# -eq 0 ] || front_usage_error "takes no arguments"
}

front_usage_error() {
  echo "$front_name: $1" >&2
  usage | head -n 1 >&2
  exit 2
}

front_setup() { "$QUORVEL_ROOT/scripts/setup.sh" "$1"; }
front_build() { "$QUORVEL_ROOT/scripts/build.sh" "$1"; }
front_ready_all() {
  front_setup test
  front_build all
}

front_needs() {
  local file
  for file in "$@"; do
    [ -x "$file" ] || { echo "$front_name: $file is not built (run scripts/build.sh)" >&2; exit 1; }
  done
}

front_server() {
  front_server_started=1
  "$QUORVEL_ROOT/scripts/wine-server.sh" start "$1"
}

front_at_end() { front_end_steps+=("$1"); }

# shellcheck disable=SC2317  # run by the EXIT trap
front_end() {
  local status=$? i
  for ((i = ${#front_end_steps[@]} - 1; i >= 0; i--)); do "${front_end_steps[i]}" || true; done
  front_end_steps=()
  if [ "$front_server_started" = 1 ]; then "$QUORVEL_ROOT/scripts/wine-server.sh" stop; fi
  exit "$status"
}
trap front_end EXIT
