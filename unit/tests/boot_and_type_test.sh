#!/bin/sh
# boot_and_type.sh against a stand-in ispsim: the commands are typed once
# the console shows the shell's line, ispsim's status is the script's, and
# a run stopped by Ctrl-C or a TERM (sent to its process group, as the
# terminal and a test's time-out send them) leaves neither its typist nor
# its FIFO behind.
#
# Usage: boot_and_type_test.sh WORKDIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
unit=$(dirname "$here")
me="boot_and_type (test)"
. "$unit/lib.sh"
work=${1:?usage: boot_and_type_test.sh WORKDIR}
rm -rf "$work"
mkdir -p "$work"

# ispsim --state DIR boot --interactive: with STANDIN_SHELL=1 a console
# that offers the shell after a while and echoes what is typed until the
# input ends, then the status $STANDIN_STATUS; otherwise a boot that never
# offers its shell.
cat > "$work/ispsim" << 'STANDIN'
#!/bin/sh
echo "booting"
[ "${STANDIN_SHELL:-}" = 1 ] || exec sleep 300
sleep 1
echo "unit: a shell on the console; poweroff or exit ends the boot"
while read -r line; do
	echo "typed: $line"
done
exit "$STANDIN_STATUS"
STANDIN
chmod +x "$work/ispsim"

console=$work/typed.console
status=0
printf '%s\n' "echo one" "poweroff" |
	STANDIN_SHELL=1 STANDIN_STATUS=3 sh "$unit/boot_and_type.sh" "$work/ispsim" "$work/unit" \
		"$console" || status=$?
[ "$status" -eq 3 ] || fail_showing "$console" "ended with status $status, not ispsim's 3"
printf '%s\n' "booting" "unit: a shell on the console; poweroff or exit ends the boot" \
	"typed: echo one" "typed: poweroff" > "$work/typed.want"
cmp -s "$work/typed.want" "$console" ||
	fail_showing "$console" "the commands were not typed after the shell's line"
[ ! -e "$console.input" ] || fail "the FIFO $console.input is left behind"

# The processes whose arguments name FILE.
naming() {
	pgrep -af -- "$1" || true
}

for signal in INT TERM; do
	console=$work/stopped-$signal.console
	# in a process group of its own, ended should the test fail; Ctrl-C
	# reaches it as it reaches a script run on a terminal (a background
	# command ignores it)
	in_background env --default-signal=INT \
		sh "$unit/boot_and_type.sh" "$work/ispsim" "$work/unit" "$console" < /dev/null
	script=$!
	tries=0
	# the stand-in's first line: the typist was started before it
	until grep -q booting "$console" 2> /dev/null; do
		[ $tries -lt 50 ] || fail "the stand-in ispsim did not start"
		sleep 0.1
		tries=$((tries + 1))
	done
	kill -"$signal" -"$script"
	wait "$script" || true
	tries=0
	while [ -n "$(naming "$console")" ]; do
		[ $tries -lt 30 ] || fail "stopped by $signal, it left behind: $(naming "$console")"
		sleep 0.1
		tries=$((tries + 1))
	done
	[ ! -e "$console.input" ] || fail "stopped by $signal, it left the FIFO $console.input"
done
echo "boot_and_type: typed after the shell's line, ispsim's status kept; stopped by INT or TERM, nothing left behind"
