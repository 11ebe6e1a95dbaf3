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

me=boot_and_type
. "$(dirname "$0")/lib.sh"
usage="usage: boot_and_type.sh ISPSIM STATE CONSOLE [BOOT_OPTION...] < COMMANDS"
ispsim=${1:?$usage}
state=${2:?$usage}
console=${3:?$usage}
shift 3
commands=$(cat)
input=$console.input
rm -f "$console" "$input"
mkfifo "$input"
trap 'stop_background; rm -f "$input"' EXIT
# The typist holds the FIFO open from its start (ispsim's standard input
# opens once it has), and closing it ends that input. It opens the FIFO
# itself: opened here, for the background command, the script would wait
# there for a reader that it has not started yet.
in_background sh -c 'exec > "$3"
until grep -q "^unit[a-z-]*: a shell on the console" "$1" 2> /dev/null; do
	sleep 1
done
printf "%s\n" "$2"' typist "$console" "$commands" "$input"
status=0
"$ispsim" --state "$state" boot --interactive "$@" < "$input" > "$console" 2>&1 || status=$?
exit "$status"
