#!/bin/busybox sh
# /init of the test guest: loads the modules the guest's own ports need,
# runs the test program, writes its result lines and then the kernel log to
# the results port named in /guest.env, and powers off.
/bin/busybox mkdir -p /proc /sys /dev /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t debugfs debugfs /sys/kernel/debug

. /guest.env
for ko in $preload; do
	insmod "/preload/$ko" || echo "guest: cannot load $ko" > /dev/console
done
# a port of a module just loaded may take a moment to appear
tries=0
while [ ! -c "$results" ] && [ $tries -lt 100 ]; do
	sleep 0.1
	tries=$((tries + 1))
done

echo "guest: running tests" > "$results"
/kmod-guest-test > "$results" 2>&1
echo "guest: test program exited with $?" > "$results"
echo "=== guest dmesg ===" > "$results"
dmesg > "$results"
echo "=== end of guest dmesg ===" > "$results"
poweroff -f
