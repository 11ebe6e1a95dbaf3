#!/bin/busybox sh
# /init of the disk-error guest: for each case, a fresh ext4 on a
# device-mapper device whose middle fails every write (the table in
# /tables/CASE), and isp writing its output there from the inputs on the
# first disk. Result lines go to the second serial port: isp's status and
# messages, the names left in the folder, and the kernel's I/O errors.
. /guest_start.sh
for disk in /dev/vda /dev/vdb /dev/vdc; do
	wait_for_disk "$disk"
done
mkdir -p /in
mount -t ext4 /dev/vda /in || echo "guest: FAIL cannot mount the inputs" > $out

# Runs isp in /in with its output on the failing device of case $1.
run_on_failing_disk() {  # case, isp arguments...
	name=$1
	shift
	device=$(dm_table "$name" < "/tables/$name" 2> /tmp/dm.log) ||
		{ echo "guest: FAIL $name: $(cat /tmp/dm.log)" > $out; return; }
	echo "guest: $name: device $device" > $out
	mkdir -p "/$name"
	mount -t ext4 "$device" "/$name" ||
		{ echo "guest: FAIL $name: cannot mount $device" > $out; return; }
	(cd /in && isp "$@") > /tmp/run.log 2>&1
	echo "guest: $name: isp $* -> $?" > $out
	grep -v "^ *$" /tmp/run.log | sed "s/^/guest: $name: isp: /" > $out
	echo "guest: $name: left: $(ls -A "/$name" | grep -v '^lost+found$' | tr '\n' ' ')" > $out
}
run_on_failing_disk pack pack_image /pack/ISPBOOOT.BIN xboot uboot xb1 0x10000 \
	ub1 0x100000 env 0x80000 rootfs 0x5000000
run_on_failing_disk update extract4update aes_random ISPBOOOT.BIN /update/UPDATE.BIN rootfs
dmesg | grep 'I/O error' | sed 's/^/guest: kernel: /' > $out
sync  # what isp left, for debugfs on the host
echo "guest: done" > $out
echo o > /proc/sysrq-trigger
