#!/bin/busybox sh
# /init of the power-loss guest: mounts the virtio disk, runs isp on it as a
# build would, and cuts the power a moment after the last run returned,
# without syncing. Result lines go to the second serial port.
/bin/busybox mkdir -p /proc /sys /dev /tmp /mnt /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
. /guest.env
out=/dev/ttyS1
for module in $modules; do
	insmod "/modules/$module.ko" || echo "guest: FAIL cannot load $module" > $out
done
tries=0
while [ ! -b /dev/vda ] && [ $tries -lt 100 ]; do
	sleep 0.1
	tries=$((tries + 1))
done
mount -t ext4 /dev/vda /mnt || echo "guest: FAIL cannot mount the disk" > $out

# Each run's status; a failed one is reported, the cut comes all the same.
run() {
	"$@" > /tmp/run.log 2>&1
	status=$?
	echo "guest: $* -> $status" > $out
	[ $status -eq 0 ] || { echo "guest: FAIL $*" > $out; cat /tmp/run.log > $out; }
}
cd /mnt || echo "guest: FAIL no disk to write on" > $out
export TMPDIR=/tmp PATH=/bin:/usr/bin:/sbin:/usr/sbin
run isp pack_image ISPBOOOT.BIN xboot uboot xb1 0x10000 ub1 0x100000 env 0x80000 \
	rootfs 0x1000000
run isp extract4update aes_random ISPBOOOT.BIN UPDATE.BIN rootfs
run isp unpack_image ISPBOOOT.BIN unpacked
sleep "$cut_after"
echo "guest: power cut" > $out
echo b > /proc/sysrq-trigger
