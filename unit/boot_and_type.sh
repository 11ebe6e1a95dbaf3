#!/bin/sh
# Boots a unit with `ispsim boot --interactive` and types the commands read
# from standard input into the shell that the unit offers: its root's after
# the checks, or its initramfs's when that gives up. They are typed once
# the console shows the shell's line: what reaches the serial port before
# the kernel has opened it is lost.
#
# Usage: boot_and_type.sh ISPSIM STATE CONSOLE [BOOT_OPTION...] < COMMANDS
#   CONSOLE  the file that gets ispsim's output, the console with it
# Ends with ispsim boot's status.
set -eu

usage="usage: boot_and_type.sh ISPSIM STATE CONSOLE [BOOT_OPTION...] < COMMANDS"
ispsim=${1:?$usage}
state=${2:?$usage}
console=${3:?$usage}
shift 3
commands=$(cat)
input=$console.input
rm -f "$console" "$input"
mkfifo "$input"
{
	until grep -q '^unit[a-z-]*: a shell on the console' "$console" 2> /dev/null; do
		sleep 1
	done
	printf '%s\n' "$commands"
} > "$input" &
typist=$!
status=0
"$ispsim" --state "$state" boot --interactive "$@" < "$input" > "$console" 2>&1 || status=$?
kill "$typist" 2> /dev/null || true
rm -f "$input"
exit "$status"
