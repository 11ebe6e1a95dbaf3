#!/bin/sh
# unit/lib.sh's quietly: a command that passes leaves its output in the log
# and nothing on the script's standard output or error; one that fails ends
# the script with status 1, its log on standard error, then the message,
# and nothing on standard output (which may be a value the caller takes).
#
# Usage: lib_test.sh WORKDIR
set -eu

unit=$(cd "$(dirname "$0")/.." && pwd)
work=${1:?usage: lib_test.sh WORKDIR}
rm -rf "$work"
mkdir -p "$work"
failures=0

# each case: the command's status|the script's status|its standard error
while IFS='|' read -r command_status want_status want_error; do
	status=0
	(
		me="lib (test)"
		. "$unit/lib.sh"
		quietly "$work/command.log" "the command failed" \
			sh -c "echo out; echo err >&2; exit $command_status"
	) > "$work/out" 2> "$work/error" || status=$?
	want_log=$(printf 'out\nerr')
	error=$(tr '\n' '/' < "$work/error")
	if [ "$status" -ne "$want_status" ] || [ "$error" != "$want_error" ] ||
		[ -s "$work/out" ] || [ "$(cat "$work/command.log")" != "$want_log" ]; then
		echo "a command of status $command_status: script status $status (want $want_status)," \
			"error '$error' (want '$want_error'), output '$(cat "$work/out")'," \
			"log '$(cat "$work/command.log")'"
		failures=$((failures + 1))
	fi
done << 'CASES'
0|0|
3|1|out/err/lib (test): the command failed/
CASES
[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "quietly: a passing command's output kept in its log; a failing one's shown on standard error before the message, the script ended with status 1"
