# Start-up of a disk-test guest (sourced by its /init): the busybox
# commands, /proc, /sys and /dev, the settings in /guest.env and the
# modules it lists. Result lines go to $out, the second serial port.
/bin/busybox mkdir -p /proc /sys /dev /tmp /mnt /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
. /guest.env
out=/dev/ttyS1
export TMPDIR=/tmp PATH=/bin:/usr/bin:/sbin:/usr/sbin
for module in $modules; do
	insmod "/modules/$module.ko" || echo "guest: FAIL cannot load $module" > $out
done

# Waits up to 10 s for block device $1, which the disk driver makes once
# it has found the disk.
wait_for_disk() {
	tries=0
	while [ ! -b "$1" ] && [ $tries -lt 100 ]; do
		sleep 0.1
		tries=$((tries + 1))
	done
	[ -b "$1" ] || echo "guest: FAIL no disk $1" > $out
}
