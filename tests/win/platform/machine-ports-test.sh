#!/usr/bin/env bash
# The prefix offers the project's COM ports and no serial device of this machine, whoever starts
# its server: here a bare `wine reg` starts it (as setting the display scaling does), not
# scripts/wine-server.sh. Every COM link must lead into the serial folder, and the serial
# device map (which the program reads) must list no other port. Skipped (77) on a machine
# without a serial device: there is nothing to keep out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
source "$root/scripts/env.sh"

machine_device="$(ls /dev/ttyS* /dev/ttyUSB* /dev/ttyACM* 2>/dev/null | head -n 1 || true)"
if [ -z "$machine_device" ]; then
  echo "this machine has no serial device: nothing to keep out"
  exit 77
fi

# shellcheck disable=SC2317  # run at exit
back_to_the_tests_server() { "$root/scripts/wine-server.sh" start null >/dev/null; }
trap back_to_the_tests_server EXIT
"$root/scripts/wine-server.sh" stop
map="$(bounded "$QUORVEL_WINE_START_WAIT_S" "machine-ports-test: reading the serial device map" \
  "$QUORVEL_WINE" reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null)"

status=0
leads_into_serial_dir() { [[ "$(readlink "$1" 2>/dev/null)" == "$QUORVEL_SERIAL_DIR"/* ]]; }
for link in "$WINEPREFIX"/dosdevices/com*; do
  if [ -L "$link" ] && ! leads_into_serial_dir "$link"; then
    echo "FAIL: ${link##*/} leads to $(readlink "$link"), not into $QUORVEL_SERIAL_DIR"
    status=1
  fi
done
listed=0
for port in $(grep -o 'REG_SZ *COM[0-9]\+' <<<"$map" | grep -o 'COM[0-9]\+' | sort -u); do
  listed=$((listed + 1))
  if ! leads_into_serial_dir "$WINEPREFIX/dosdevices/com${port#COM}"; then
    echo "FAIL: the serial device map lists $port, which is none of the project's ports"
    status=1
  fi
done
if [ "$listed" -lt 9 ]; then
  echo "FAIL: the serial device map lists $listed ports, not COM1 to COM9 at least:"
  echo "$map"
  status=1
fi
[ "$status" != 0 ] || echo "ok: $listed ports listed, all the project's; $machine_device kept out"
exit "$status"
