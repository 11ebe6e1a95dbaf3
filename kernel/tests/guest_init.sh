#!/bin/busybox sh
# /init of the test guest: runs the test program, writes its result lines
# and then the kernel log to the second serial port, and powers off.
/bin/busybox mkdir -p /proc /sys /dev /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t debugfs debugfs /sys/kernel/debug

out=/dev/ttyS1
echo "guest: running tests" > $out
/kmod-guest-test > $out 2>&1
echo "guest: test program exited with $?" > $out
echo "=== guest dmesg ===" > $out
dmesg > $out
echo "=== end of guest dmesg ===" > $out
poweroff -f
