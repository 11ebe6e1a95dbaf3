#!/bin/sh
# Builds tallis, chgmode and their stand-ins for the installed Debian kernel,
# packs them with busybox and the guest test program into an initramfs,
# boots that kernel in QEMU (software emulation) and checks the results.
#
# Usage: run_qemu_tests.sh WORKDIR
# Fails on a failed case, a kernel warning or oops, or a timeout.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
kernel_src=$(dirname "$here")
platform_src=$(dirname "$kernel_src")/platform
work=${1:?usage: run_qemu_tests.sh WORKDIR}
boot_timeout=${KMOD_TEST_TIMEOUT:-420}

fail() {
	echo "kernel module test: $*" >&2
	exit 1
}

# The kernel to test with: one that has both its build tree and its image.
kver=""
for build in /lib/modules/*/build; do
	v=$(basename "$(dirname "$build")")
	[ -f "/boot/vmlinuz-$v" ] && kver=$v
done
[ -n "$kver" ] || fail "no kernel with headers and image; install linux-image-amd64 and linux-headers-amd64"
kdir=/lib/modules/$kver/build
echo "kernel module test: kernel $kver"

rm -rf "$work"
mkdir -p "$work/src" "$work/root/modules" "$work/root/bin"

# Builds a copy of a module folder, so the source tree stays clean.
build_module() {
	name=$1
	shift
	cp -r "$name" "$work/src/"
	dir=$work/src/$(basename "$name")
	make -C "$kdir" M="$dir" "$@" modules > "$dir.log" 2>&1 ||
		{ cat "$dir.log"; fail "building $(basename "$name") failed"; }
	cp "$dir"/*.ko "$work/root/modules/"
}

build_module "$platform_src/i2c_coprocessor"
build_module "$platform_src/usb_host"
build_module "$kernel_src/tallis"
build_module "$kernel_src/chgmode" CHGMODE_STANDIN=y \
	KBUILD_EXTRA_SYMBOLS="$work/src/usb_host/Module.symvers"

gcc -static -O2 -Wall -Wextra -Werror -I"$kernel_src/tallis" \
	-o "$work/root/kmod-guest-test" "$here"/guest/*.c ||
	fail "building the guest test program failed"

cp /bin/busybox "$work/root/bin/busybox"
cp "$here/guest_init.sh" "$work/root/init"
chmod 755 "$work/root/init"
(cd "$work/root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"

console=$work/console.log
results=$work/results.log
status=0
timeout "$boot_timeout" qemu-system-x86_64 -accel tcg -m 512 -smp 1 \
	-kernel "/boot/vmlinuz-$kver" -initrd "$work/initramfs.cpio" \
	-append "console=ttyS0 quiet panic=-1" \
	-nographic -no-reboot -monitor none \
	-serial "file:$console" -serial "file:$results" || status=$?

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
*" 0 failed") echo "kernel module test: $summary" ;;
*) fail "$summary" ;;
esac
