#!/bin/sh
# The guest's boot-stage helpers under the unit's shell (busybox sh), on a
# results port that opens and on one whose node is there but whose open
# fails, as the virtio console's node is for a moment before its port
# exists: /dev/tty without a controlling terminal (setsid), whose open
# fails with "No such device or address". /init waits on the port and goes
# on with its boot either way; its shell must outlive the failed open.
#
# Usage: boot_stage_test.sh WORKDIR
set -eu

unit=$(cd "$(dirname "$0")/.." && pwd)
work=${1:?usage: boot_stage_test.sh WORKDIR}
rm -rf "$work"
mkdir -p "$work"
failures=0

# each case: the port|what the shell prints
while IFS='|' read -r port want; do
	got=$(setsid busybox sh -c '
		. "$1"
		results_port=$2
		results_port_opens && echo opens || echo "does not open"
		stage kernel 1.00
		echo "stage status $?"' sh "$unit/guest/boot_stage.sh" "$port" < /dev/null 2>&1 |
		tr '\n' '/') || true
	if [ "$got" != "$want" ]; then
		echo "port $port: the shell printed '$got' (want '$want')"
		failures=$((failures + 1))
	fi
done << 'CASES'
/dev/null|opens/stage status 0/
/dev/tty|does not open/stage status 0/
/nonexistent/hvc0|does not open/stage status 0/
CASES
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "boot stages: a port that opens is seen to open; one that fails to open or is missing ends no shell and fails no stage"
