#!/bin/busybox sh
# /init of the power-loss guest: mounts the virtio disk, runs isp on it as a
# build would, and cuts the power a moment after the last run returned,
# without syncing. Result lines go to the second serial port.
. /guest_start.sh
wait_for_disk /dev/vda
mount -t ext4 /dev/vda /mnt || echo "guest: FAIL cannot mount the disk" > $out

# Each run's status; a failed one is reported, the cut comes all the same.
run() {
	"$@" > /tmp/run.log 2>&1
	status=$?
	echo "guest: $* -> $status" > $out
	[ $status -eq 0 ] || { echo "guest: FAIL $*" > $out; cat /tmp/run.log > $out; }
}
cd /mnt || echo "guest: FAIL no disk to write on" > $out
run isp pack_image ISPBOOOT.BIN xboot uboot xb1 0x10000 ub1 0x100000 env 0x80000 \
	rootfs 0x1000000
run isp extract4update aes_random ISPBOOOT.BIN UPDATE.BIN rootfs
run isp unpack_image ISPBOOOT.BIN unpacked
sleep "$cut_after"
echo "guest: power cut" > $out
echo b > /proc/sysrq-trigger
