#!/bin/sh
# /sbin/init of the unit: mounts the kernel's file systems, loads the unit's
# modules, starts its services and checks that each part works. Each check
# writes "PASS name: ..." or "FAIL name: ..." to the results port
# (/dev/hvc0, a virtio console of its own, so no kernel line mixes in),
# then the count and, when nothing failed, "boot: success". Then the unit
# powers off; with unit_shell=1 on the kernel command line (ispsim boot
# --interactive) it first shows the results on the console and offers a
# shell there, its services still running.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
. /lib/unit/boot-stage.sh
# root's runtime folder, private as the session's sockets and caches in it
# must be; Qt looks for it and warns without it
export XDG_RUNTIME_DIR=/run/user/0
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"

passed=0
failed=0

# a line to the results port, kept for the console of an interactive boot
say() {
	echo "$*" > "$results_port"
	echo "$*" >> /tmp/results.log
}

check() {
	name=$1
	shift
	if [ "$1" = ok ]; then
		shift
		say "PASS $name: $*"
		passed=$((passed + 1))
	else
		shift
		say "FAIL $name: $*"
		failed=$((failed + 1))
	fi
}

say "unit: version $(cat /etc/unit-version)"
say "unit: kernel $(uname -r), root $(sed -n 's,^\([^ ]*\) / .*,\1,p' /proc/mounts | tail -n 1)"

version=$(cat /etc/unit-version)
release=$(unit-release 2>&1)
if [ "$release" = "$version" ]; then
	check release ok "unit-release and /etc/unit-version both say $version"
else
	check release fail "unit-release says $release, /etc/unit-version $version"
fi

# The stand-ins of the chip's I2C bus and USB host driver first: tallis
# needs bus 0, chgmode the USB host driver's symbols. Host port 0 is in use.
modules=/lib/modules/unit
for module in i2c_coprocessor kx_usb_host tallis chgmode; do
	params=""
	[ "$module" = kx_usb_host ] && params=kx_port_enabled=1
	if insmod "$modules/$module.ko" $params 2> /tmp/insmod.err; then
		check "module $module" ok "loaded"
	else
		check "module $module" fail "$(cat /tmp/insmod.err)"
	fi
done
if [ -c /dev/iacp ]; then
	check iacp ok "/dev/iacp is a character device"
else
	check iacp fail "no /dev/iacp"
fi
# bc_switch reads as nothing; writing 0x100 makes port 0 a DCP
bc=/sys/module/chgmode/bc_switch
if cat "$bc" > /tmp/bc.out 2>&1 && [ ! -s /tmp/bc.out ] && echo 0x100 > "$bc" &&
	dmesg | grep -q "Enable port 0 DCP"; then
	check bc_switch ok "reads empty; 0x100 made port 0 a DCP"
else
	check bc_switch fail "$bc: $(cat /tmp/bc.out); $(dmesg | grep -i 'bc switch\|port 0' | tail -n 2)"
fi

if [ -x /usr/libexec/unit/user-space-checks ]; then
	. /usr/libexec/unit/user-space-checks
else
	say "unit: this image carries no user space; its checks were not run"
fi

say "unit: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && say "boot: success"
sync
if grep -qw unit_shell=1 /proc/cmdline; then
	cat /tmp/results.log > /dev/console
	echo "unit: a shell on the console (the checks' logs are in /tmp); poweroff or exit ends the boot" \
		> /dev/console
	# poweroff, halt and reboot signal init: they end the wait
	trap 'sync; poweroff -f' USR1 USR2 TERM
	setsid cttyhack sh < /dev/console > /dev/console 2>&1 &
	wait $!
	sync
fi
poweroff -f
