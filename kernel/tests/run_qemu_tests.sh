#!/bin/sh
# Builds tallis, chgmode and their stand-ins for a Debian kernel of the given
# architecture, packs them with busybox and the guest test program into an
# initramfs, boots that kernel in QEMU (software emulation) and checks the
# results.
#
# Usage: run_qemu_tests.sh ARCH WORKDIR [CACHEDIR]
#   ARCH      x86_64: Debian's amd64 kernel, in qemu-system-x86_64;
#             arm: Debian's armmp kernel (ARMv7), in qemu-system-arm.
#             The kernel packages are fetched into CACHEDIR (default
#             WORKDIR-cache), never installed: nothing under /boot changes.
# Fails on a failed case, a build warning, a kernel warning or oops, or a
# timeout.
# With KMOD_BUILD_ONLY=1 it stops after the modules are built and leaves in
# WORKDIR/build.env where they, the kernel image, busybox and the
# distribution's modules are (the unit twin's image is made from them).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
kernel_src=$(dirname "$here")
platform_src=$(dirname "$kernel_src")/platform
usage="usage: run_qemu_tests.sh x86_64|arm WORKDIR [CACHEDIR]"
arch=${1:?$usage}
work=${2:?$usage}
cache=${3:-$work-cache}
boot_timeout=${KMOD_TEST_TIMEOUT:-420}

fail() {
	echo "kernel module test ($arch): $*" >&2
	exit 1
}

# find_host_kernel and fetch_kernel_packages, which the architecture files
# use.
. "$here/debian_kernel.sh"

# The architecture file defines arch_prepare, which sets krelease, kdir,
# kimage, busybox, cc, kmake_args, guest_out, vermagic_tag and
# preload_modules; arch_extra_builds; and arch_qemu, which runs QEMU under
# the timeout with the common arguments it is given.
case $arch in
x86_64 | arm) . "$here/arch_$arch.sh" ;;
*) fail "unknown architecture; $usage" ;;
esac

rm -rf "$work"
mkdir -p "$work/src" "$work/root/modules" "$work/root/preload" "$work/root/bin"
arch_prepare
echo "kernel module test ($arch): kernel $krelease"

# Builds a copy of a module folder as $work/src/NAME, so the source tree
# stays clean. Any compiler or modpost warning fails the build.
build_module() {
	name=$1
	src=$2
	shift 2
	dir=$work/src/$name
	cp -r "$src" "$dir"
	# shellcheck disable=SC2086 # kmake_args is a list of make variables
	make -C "$kdir" M="$dir" $kmake_args "$@" modules > "$dir.log" 2>&1 ||
		{ cat "$dir.log"; fail "building $name failed"; }
	if grep -E 'warning:|WARNING:' "$dir.log"; then
		fail "building $name gave warnings (log in $dir.log)"
	fi
}

# Compares a modinfo field, all its lines sorted, with the wanted lines.
expect_modinfo() {
	ko=$1
	field=$2
	want=$3
	got=$(modinfo -F "$field" "$ko" | sort)
	[ "$got" = "$want" ] ||
		fail "$(basename "$ko"): $field is '$got', want '$want'"
}

# The module information every build of tallis and chgmode must carry.
check_module_info() {
	tallis_ko=$1
	chgmode_ko=$2
	for ko in "$tallis_ko" "$chgmode_ko"; do
		vermagic=" $(modinfo -F vermagic "$ko") "
		case $vermagic in
		" $krelease "*"${vermagic_tag:+ $vermagic_tag }"*) ;;
		*) fail "$(basename "$ko"): vermagic '$vermagic' is not for $krelease $vermagic_tag" ;;
		esac
		expect_modinfo "$ko" license GPL
	done
	expect_modinfo "$tallis_ko" description iacp
	expect_modinfo "$tallis_ko" parmtype iacp_addr:int
	expect_modinfo "$tallis_ko" parm \
		"iacp_addr:iacp r/w addr - 0x20: When nReset is Low; 0x22: When nReset is High (int)"
	expect_modinfo "$chgmode_ko" author Kestrane
	expect_modinfo "$chgmode_ko" description "Kestrane USB Battery Charging"
	expect_modinfo "$chgmode_ko" parmtype "$(printf '%s_cfg%s_value:uint\n' \
		cdp 16 cdp 17 dcp 16 dcp 17 sdp 16 sdp 17)"
}

PATH=$PATH:/sbin:/usr/sbin
build_module i2c_coprocessor "$platform_src/i2c_coprocessor"
build_module usb_host "$platform_src/usb_host"
build_module tallis "$kernel_src/tallis"
build_module chgmode "$kernel_src/chgmode" CHGMODE_STANDIN=y \
	KBUILD_EXTRA_SYMBOLS="$work/src/usb_host/Module.symvers"
check_module_info "$work/src/tallis/tallis.ko" "$work/src/chgmode/chgmode.ko"
arch_extra_builds
for name in i2c_coprocessor usb_host tallis chgmode; do
	cp "$work/src/$name"/*.ko "$work/root/modules/"
done
if [ "${KMOD_BUILD_ONLY:-}" = 1 ]; then
	printf 'krelease=%s\nkimage=%s\nbusybox=%s\nkmod_tree=%s\nmodules=%s\n' \
		"$krelease" "$kimage" "$busybox" "${kmod_tree:-}" "$work/root/modules" \
		> "$work/build.env"
	exit 0
fi

"$cc" -static -O2 -Wall -Wextra -Werror -I"$kernel_src/tallis" \
	-o "$work/root/kmod-guest-test" "$here"/guest/*.c ||
	fail "building the guest test program failed"

cp "$busybox" "$work/root/bin/busybox"
cp "$here/guest_init.sh" "$work/root/init"
chmod 755 "$work/root/init"
preload=""
for ko in $preload_modules; do
	cp "$ko" "$work/root/preload/"
	preload="$preload $(basename "$ko")"
done
printf 'results=%s\npreload="%s"\n' "$guest_out" "$preload" > "$work/root/guest.env"
(cd "$work/root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"

console=$work/console.log
results=$work/results.log
status=0
arch_qemu -kernel "$kimage" \
	-initrd "$work/initramfs.cpio" -m 512 -smp 1 -accel tcg \
	-nographic -no-reboot -monitor none -nic none \
	-serial "file:$console" || status=$?

tr -d '\r' < "$results" > "$results.txt"
tr -d '\r' < "$console" > "$console.txt"
sed -n '/^=== guest dmesg ===$/q;p' "$results.txt"

[ "$status" -ne 124 ] || { cat "$console.txt"; fail "timed out after ${boot_timeout}s"; }
[ "$status" -eq 0 ] || { cat "$console.txt"; fail "qemu exited with $status"; }
summary=$(grep -E '^guest: [0-9]+ passed, [0-9]+ failed$' "$results.txt") ||
	{ cat "$console.txt"; fail "the guest did not finish its cases"; }
if grep -nE 'WARNING:|BUG|Oops|Call Trace' "$results.txt" "$console.txt"; then
	fail "the kernel reported a problem (log in $work)"
fi
grep -q '^FAIL ' "$results.txt" && fail "failed cases (log in $work)"
case $summary in
"guest: 0 passed"*) fail "no case ran" ;;
*" 0 failed") echo "kernel module test ($arch): $summary" ;;
*) fail "$summary" ;;
esac
