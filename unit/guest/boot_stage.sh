# The boot's stages, sourced by the unit's /init and /sbin/init: each stage
# writes "stage: NAME SECONDS" to the results port when it ends, SECONDS the
# guest's /proc/uptime (two decimals), so that every boot shows where its
# time went.

# The seconds since the kernel started, as /proc/uptime gives them.
uptime_seconds() {
	read -r up _ < /proc/uptime
	echo "$up"
}

# stage NAME [SECONDS]: NAME ended now, or at SECONDS. Written only to the
# port itself: a missing port's driver must not leave a file in its place.
stage() {
	[ -c /dev/hvc0 ] && echo "stage: $1 ${2:-$(uptime_seconds)}" > /dev/hvc0
	return 0
}
