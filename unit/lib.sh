# Helpers of the unit twin's host scripts (sourced, not run), as bench/lib.sh
# is for the benches. The sourcing script sets `me`, the name that its
# messages start with.

# Ends the script with the message on standard error.
fail() {
	echo "$me: $*" >&2
	exit 1
}

# Fails, showing FILE (a log, a console) on standard error first.
fail_showing() {  # FILE MESSAGE
	cat "$1" >&2
	fail "$2"
}

started=$(date +%s)
# A step's line, with the seconds since the script started.
step() {
	echo "$me: $* [$(($(date +%s) - started)) s]"
}

# Runs COMMAND with its output in LOG; when it fails, shows LOG on standard
# error (standard output may be a value that the caller takes) and fails
# with MESSAGE.
quietly() {  # LOG MESSAGE COMMAND...
	quiet_log=$1
	quiet_message=$2
	shift 2
	"$@" > "$quiet_log" 2>&1 || fail_showing "$quiet_log" "$quiet_message"
}

# Background work: each command runs in a process group of its own, so that
# what it starts in turn ends with it when the script ends or is stopped
# (background commands of a script ignore the terminal's Ctrl-C).
background=""
in_background() {  # COMMAND...: its process in $!
	setsid "$@" &
	background="$background $!"
}

# Ends the background work that is still running.
stop_background() {
	for pid in $background; do
		kill -TERM -"$pid" 2> /dev/null || true
	done
	background=""
}

# Stopped by a signal, the script exits, which runs the EXIT trap.
trap stop_background EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
