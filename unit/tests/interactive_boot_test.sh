#!/bin/sh
# `ispsim boot --interactive` on an eMMC unit with the user space (its root
# compressed with lz4, as unit/dev_loop.sh makes it), its console driven by
# here-documents typed once the unit offers its shell (boot_and_type.sh):
#   - the root's init runs its checks, shows their results on the console,
#     then offers a shell in which hmi_main and mcu_service still run:
#     commands run in the unit, and `poweroff` ends the boot with QEMU's
#     and ispsim's success;
#   - a root the initramfs can't find (--root nosuch): it reports why and
#     offers its shell before powering off, and ispsim reports no success;
#   - without --interactive the unit reads nothing of standard input and
#     powers off by itself after its checks.
#
# Usage: interactive_boot_test.sh WORKDIR CACHEDIR USERSPACE ISP ISPSIM
#   CACHEDIR   where the armhf kernel packages are fetched
#   USERSPACE  the folder of scripts/userspace-armhf.sh (only the unit's
#              programs are built here)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
unit=$(dirname "$here")
usage="usage: interactive_boot_test.sh WORKDIR CACHEDIR USERSPACE ISP ISPSIM"
work=${1:?$usage}
cache=${2:?$usage}
userspace=${3:?$usage}
isp=${4:?$usage}
ispsim=${5:?$usage}

me="interactive boot"
. "$unit/lib.sh"

mkdir -p "$work"
quietly "$work/kmod.log" "building the modules failed" \
	sh "$unit/build_modules.sh" "$work/kmod" "$cache"
quietly "$work/userspace.log" "building the armhf user space failed" \
	sh "$unit/build_user_space.sh" "$userspace"
quietly "$work/image.log" "making the image failed" \
	env UNIT_ROOT_COMPRESSION=lz4 sh "$unit/make_unit_image.sh" "$work/kmod/build.env" shell \
	"$work/image" "$userspace"
sh "$unit/pack_unit_image.sh" "$isp" emmc "$work/image" > /dev/null
rm -rf "$work/unit"
# 128 MiB, as unit/dev_loop.sh: the lz4 root takes 45 MB
"$ispsim" --state "$work/unit" init --medium emmc --emmc-size 0x8000000 > /dev/null
quietly "$work/isp.log" "ispsim isp failed" \
	"$ispsim" --state "$work/unit" isp --storage "$work/image/fat"

# The shell's answers are computed in the unit, so that the echo of a typed
# line never passes for its output.
status=0
sh "$unit/boot_and_type.sh" "$ispsim" "$work/unit" "$work/root.log" --timeout 600 \
	<< 'TYPED' || status=$?
echo "answer $((6 * 7)) from $(cat /etc/unit-version)"
echo "running: $(pidof hmi_main | wc -w) hmi_main, $(pidof mcu_service | wc -w) mcu_service"
poweroff
TYPED
tr -d '\r' < "$work/root.log" > "$work/root.txt"
grep -q '^answer 42 from shell$' "$work/root.txt" ||
	fail_showing "$work/root.txt" "the root's shell did not run the typed command"
grep -q '^running: 1 hmi_main, 1 mcu_service$' "$work/root.txt" ||
	fail_showing "$work/root.txt" "hmi_main and mcu_service were not running in the shell"
# the results on the console, before the shell's line (ispsim prints them
# again, indented, after the boot)
awk '/^boot: success/ { shown = 1 }
	/^unit: a shell on the console/ { offered = shown; exit }
	END { exit !offered }' "$work/root.txt" ||
	fail_showing "$work/root.txt" "the checks' results were not shown above the shell"
grep -q '^ispsim: the guest reported success' "$work/root.txt" && [ "$status" -eq 0 ] ||
	fail_showing "$work/root.txt" "poweroff in the shell did not end a successful boot (status $status)"
echo "the root's shell: below the checks' results, with hmi_main and mcu_service running;" \
	"ran the typed command, poweroff ended the boot with success"

status=0
sh "$unit/boot_and_type.sh" "$ispsim" "$work/unit" "$work/initramfs.log" --root nosuch \
	--timeout 600 << 'TYPED' || status=$?
echo "initramfs $((6 * 7)) $(ls /modules | wc -l) modules"
poweroff
TYPED
tr -d '\r' < "$work/initramfs.log" > "$work/initramfs.txt"
grep -q '^unit-init: no partition named nosuch' "$work/initramfs.txt" &&
	grep -q '^initramfs 42 [1-9][0-9]* modules$' "$work/initramfs.txt" ||
	fail_showing "$work/initramfs.txt" "the initramfs did not offer its shell after giving up"
grep -q '^ispsim: the guest ended without reporting success' "$work/initramfs.txt" &&
	[ "$status" -eq 1 ] ||
	fail_showing "$work/initramfs.txt" "the failed boot was not reported as one (status $status)"
echo "the initramfs's shell: offered after giving up, the boot reported as failed"

status=0
echo 'echo "typed $((6 * 7))"' | "$ispsim" --state "$work/unit" boot --timeout 300 \
	> "$work/plain.log" 2>&1 || status=$?
tr -d '\r' < "$work/plain.log" > "$work/plain.txt"
grep -q '^ispsim: the guest reported success' "$work/plain.txt" && [ "$status" -eq 0 ] ||
	fail_showing "$work/plain.txt" "the plain boot did not succeed by itself"
if grep -q 'typed 42\|a shell on the console' "$work/plain.txt"; then
	fail_showing "$work/plain.txt" "the plain boot offered a shell or read standard input"
fi
echo "the plain boot: read nothing, powered off by itself"
