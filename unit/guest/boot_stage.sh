# The boot's stages, sourced by the unit's /init and /sbin/init: each stage
# writes "stage: NAME SECONDS" to the results port when it ends, SECONDS the
# guest's /proc/uptime (two decimals), so that every boot shows where its
# time went.

# the virtio console that carries the results to ispsim
results_port=/dev/hvc0

# The seconds since the kernel started, as /proc/uptime gives them.
uptime_seconds() {
	read -r up _ < /proc/uptime
	echo "$up"
}

# Whether the results port opens: its node comes a moment before its port
# does (opening it fails with "No such device" until then). The open is
# tried in a subshell: a failed redirection of a special built-in such as
# ":" ends the shell it runs in, and /init's end is the kernel's panic.
results_port_opens() {
	[ -c "$results_port" ] && (: > "$results_port") 2> /dev/null
}

# stage NAME [SECONDS]: NAME ended now, or at SECONDS. Written only to the
# port itself: a missing port's driver must not leave a file in its place,
# and a port that doesn't open loses the line, not the boot.
stage() {
	[ -c "$results_port" ] &&
		echo "stage: $1 ${2:-$(uptime_seconds)}" 2> /dev/null > "$results_port"
	return 0
}
