#!/bin/sh
# Builds tallis, chgmode and their stand-ins for a Debian kernel of the given
# architecture (kernel/build_modules.sh), packs them with busybox and the
# guest test program into an initramfs, boots that kernel in QEMU (software
# emulation) and checks the results.
#
# Usage: run_qemu_tests.sh ARCH WORKDIR [CACHEDIR]
#   ARCH      x86_64: Debian's amd64 kernel, in qemu-system-x86_64;
#             arm: Debian's armmp kernel (ARMv7), in qemu-system-arm.
#             The kernel packages are fetched into CACHEDIR (default
#             WORKDIR-cache), never installed: nothing under /boot changes.
# Fails on a failed case, a build warning, a kernel warning or oops, or a
# timeout.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
kernel_src=$(dirname "$here")
usage="usage: run_qemu_tests.sh x86_64|arm WORKDIR [CACHEDIR]"
arch=${1:?$usage}
work=${2:?$usage}
cache=${3:-$work-cache}
boot_timeout=${KMOD_TEST_TIMEOUT:-420}

fail() {
	echo "kernel module test ($arch): $*" >&2
	exit 1
}

# The architecture file defines guest_settings, which sets cc, guest_out
# and preload_modules; guest_extra_builds; and arch_qemu, which runs QEMU
# under the timeout with the common arguments it is given.
case $arch in
x86_64 | arm) . "$here/qemu_$arch.sh" ;;
*) fail "unknown architecture; $usage" ;;
esac

rm -rf "$work"
mkdir -p "$work/root/modules" "$work/root/preload" "$work/root/bin"
sh "$kernel_src/build_modules.sh" "$arch" "$work/kmod" "$cache"
# sets krelease, kimage, busybox, kmod_tree and modules
. "$work/kmod/build.env"
echo "kernel module test ($arch): kernel $krelease"
cp "$modules"/*.ko "$work/root/modules/"
guest_settings
guest_extra_builds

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
