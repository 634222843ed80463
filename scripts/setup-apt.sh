# shellcheck shell=bash
# Sourced by the set-up scripts: running as root, and apt that waits for a held package lock.
# Sourced, never run: run, it only says what it is (status 0 for --help).
[ "${BASH_SOURCE[0]}" != "$0" ] || { echo "usage: source scripts/setup-apt.sh   (root, and apt that waits for a held package lock)"; [ "${1:-}" = --help ]; exit; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

is_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# How long a package lock held by another apt or dpkg (unattended upgrades on a freshly booted
# machine, a second terminal) is waited for before the set-up gives up.
APT_LOCK_WAIT_SECONDS="${APT_LOCK_WAIT_SECONDS:-300}"

# apt_run ARGS...: apt-get ARGS as root, quietly. A held lock is waited for (bounded), with one
# line saying so; any other failure shows apt's own output and fails.
apt_run() {
  local log deadline waited=0 status
  log="$(mktemp)"
  deadline=$((SECONDS + APT_LOCK_WAIT_SECONDS))
  while true; do
    status=0
    # apt waits for dpkg's lock itself when told to; the lists lock of `update` it does not, so
    # a lock message is also retried here.
    # Untranslated, so that a held lock is recognised by its message.
    as_root env DEBIAN_FRONTEND=noninteractive LC_ALL=C LANG=C \
      apt-get -q -y -o DPkg::Lock::Timeout=10 "$@" >"$log" 2>&1 || status=$?
    [ "$status" -eq 0 ] && break
    if ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$log"; then
      cat "$log" >&2
      rm -f "$log"
      echo "setup: apt-get $* failed (status $status)" >&2
      return 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      grep -E 'Could not get lock|Unable to' "$log" >&2 || true
      rm -f "$log"
      echo "setup: the package lock was still held after ${APT_LOCK_WAIT_SECONDS} s; try again once the other apt or dpkg has finished" >&2
      return 1
    fi
    if [ "$waited" = 0 ]; then
      echo "setup: waiting for the package lock, held by another apt or dpkg (up to ${APT_LOCK_WAIT_SECONDS} s)"
      waited=1
    fi
    sleep 2
  done
  rm -f "$log"
}

apt_update() { apt_run update; }

# apt_install [-t SUITE] PACKAGES...
apt_install() { apt_run install --no-install-recommends "$@"; }
