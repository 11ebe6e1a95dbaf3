#!/bin/sh
# The unit twin: makes the unit's image (v1) from the build, packs it with
# isp, flashes a modelled unit with ispsim (NAND with factory bad blocks, one
# of them inside the root partition, or eMMC), boots it in QEMU with
# `ispsim boot` (eMMC: through the stock loader, which reads the GPT the ISP
# script wrote; NAND: ispsim's own loading, as the stock loader has no NAND
# driver for QEMU's board) and checks what the guest reports; on eMMC, that
# the loader's failures (no partition named kernel, a damaged kernel image)
# fail the boot; then makes v2, cuts the power in an update of kernel,
# initrd and root between the initrd and the root and checks that the unit
# reports the versions mixed instead of running the old root; cuts the
# power in the middle of the root partition's update with a pass-phrase
# package and checks that the unit reports its root damaged instead of
# booting it, repeats the update, boots v2, and checks that a damaged
# package is refused and the unit still boots v2. Every ispsim run that
# passes must have printed no ERROR.
#
# Usage: run_unit_twin.sh emmc|nand WORKDIR CACHEDIR USERSPACE ISP ISPSIM [LOADER_CACHE]
#   CACHEDIR   where the armhf kernel packages are fetched
#   USERSPACE  the folder of scripts/userspace-armhf.sh (its sysroot and
#              armhf build; only the unit's programs are built here)
#   LOADER_CACHE  where the stock loader is fetched (eMMC; default
#              isp/stock-loader-cache two folders above CACHEDIR, the
#              stock-loader tests' folder in a build)
# UNIT_TWIN_SHOW=1 shows the guest's console; otherwise it is kept in
# WORKDIR/boot-*.log and shown only on a failure (twin_boots.sh).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
unit=$(dirname "$here")
usage="usage: run_unit_twin.sh emmc|nand WORKDIR CACHEDIR USERSPACE ISP ISPSIM [LOADER_CACHE]"
medium=${1:?$usage}
work=${2:?$usage}
cache=${3:?$usage}
userspace=${4:?$usage}
isp=${5:?$usage}
ispsim=${6:?$usage}
loader_cache=${7:-$(dirname "$(dirname "$cache")")/isp/stock-loader-cache}
boot_timeout=${UNIT_TWIN_TIMEOUT:-600}
PATH=$PATH:/sbin:/usr/sbin
pass_phrase="unit twin pass phrase"
case $medium in
emmc) rootfs_file=rootfs.squashfs table=blkdevparts ;;
nand) rootfs_file=rootfs.ubi table=mtdparts ;;
*) echo "$usage" >&2 && exit 2 ;;
esac

me="unit twin ($medium)"
. "$unit/lib.sh"

rm -rf "$work"
mkdir -p "$work"
step "building the kernel modules"
quietly "$work/kmod.log" "building the modules failed" \
	sh "$unit/build_modules.sh" "$work/kmod" "$cache"
step "building the armhf user space"
quietly "$work/userspace.log" "building the armhf user space failed" \
	sh "$unit/build_user_space.sh" "$userspace"
for version in v1 v2; do
	step "making the $version image"
	quietly "$work/$version.log" "making $version failed" \
		sh "$unit/make_unit_image.sh" "$work/kmod/build.env" "$version" "$work/$version" "$userspace"
done

# The ISP image of a version in WORKDIR/VERSION/fat/ISPBOOOT.BIN, its
# partitions sized for both versions.
pack() {
	sizes=$(sh "$unit/pack_unit_image.sh" "$isp" "$medium" "$work/$1" "$work/v1" "$work/v2") ||
		fail "packing $1 failed"
}

. "$here/twin_boots.sh"
if [ "$medium" = emmc ]; then
	src=$(dirname "$unit")
	. "$unit/use_stock_loader.sh"
	use_stock_loader "$loader_cache" "$work/stock-loader.log"
	step "booting through the stock loader $ISPSIM_U_BOOT"
else
	step "booting through ispsim's own loading: the stock loader has no NAND driver for QEMU's board"
fi

# The root partition's entry in the saved partition table (mtdparts on NAND,
# blkdevparts on eMMC) in $root, its place in $root_offset and $root_size.
find_root() {
	parts=$("$ispsim" --state "$work/unit" env | sed -n "s/^$table=//p")
	root=$(echo "$parts" | tr ',:' '\n\n' | grep '(rootfs)$') ||
		fail "no rootfs in $table=$parts"
	root_size=$((${root%@*}))
	root_offset=${root#*@}
	root_offset=${root_offset%"("*}
	root_offset=$((root_offset))
}

# Whether the flash byte at $1 lies inside the root partition.
inside_root() {
	[ $(($1)) -ge "$root_offset" ] && [ $(($1)) -lt $((root_offset + root_size)) ]
}

# Fails when the ispsim run whose console is in $1 passed but printed an
# error: a command that failed while the run went on to its end.
passed_cleanly() {
	if grep -q '^ERROR:' "$1"; then
		fail_showing "$1" "ispsim passed a run that printed an error"
	fi
}

pack v1
pack v2
step "packed v1 and v2 ($sizes)"
cmp -s "$work/v1/fat/ISPBOOOT.BIN" "$work/v2/fat/ISPBOOOT.BIN" &&
	fail "v1 and v2 are the same image"

step "flashing v1"
if [ "$medium" = nand ]; then
	# 128 MiB, the geometry of QEMU's NAND chip; bad block 5 in the
	# boot area, 30 in the kernel and one in the middle of the root
	# partition, found after flashing
	"$ispsim" --state "$work/unit" init --medium nand --nand-size 0x8000000 \
		--bad-blocks 5,30,"${UNIT_TWIN_ROOT_BAD:-300}" > /dev/null
else
	"$ispsim" --state "$work/unit" init --medium emmc --emmc-size 0x8000000 > /dev/null
fi
quietly "$work/isp.log" "ispsim isp failed" \
	"$ispsim" --state "$work/unit" isp --storage "$work/v1/fat"
passed_cleanly "$work/isp.log"
find_root
if [ "$medium" = nand ]; then
	# the root partition must hold a bad block for the test to mean anything
	bad=${UNIT_TWIN_ROOT_BAD:-300}
	inside_root $((bad * 0x20000)) ||
		fail "bad block $bad is not inside rootfs ($root); set UNIT_TWIN_ROOT_BAD"
	step "rootfs is $root with bad block $bad inside"
fi
boot_expect v1

# Faults in a copy of the eMMC unit that the stock loader must fail on,
# with its own line: the kernel's partition renamed in the GPT, a byte of
# the kernel's image changed (its data CRC no longer matches).
broken_copy() {  # NAME: the copy in $copy, the kernel's partition in $number at block $start
	copy=$work/$1
	rm -rf "$copy"
	cp -r "$work/unit" "$copy"
	kernel_entry=$(sfdisk --dump "$copy/emmc_user.bin" | grep 'name="kernel"') ||
		fail "no partition named kernel in the GPT"
	number=$(echo "$kernel_entry" | sed -n 's/.*emmc_user.bin\([0-9]*\) .*/\1/p')
	start=$(echo "$kernel_entry" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p')
}
if [ "$medium" = emmc ]; then
	broken_copy renamed
	sfdisk --quiet --part-label "$copy/emmc_user.bin" "$number" kernel-renamed ||
		fail "renaming the kernel's partition failed"
	boot_loader_fails "$copy" "no partition named kernel"
	broken_copy damaged-kernel
	# a byte in the image's data, behind its 64-byte header
	printf '\125' | dd of="$copy/emmc_user.bin" bs=1 seek=$((start * 512 + 4096)) \
		conv=notrunc 2> /dev/null
	boot_loader_fails "$copy" "ERROR: can't get kernel image!"
fi

# Makes PACKAGE.BIN, a pass-phrase update of the given partitions from v2,
# and prints the number of its flash operations (ispsim counts them on a
# scratch copy of the unit, which stays as it was).
count_update() {
	package=$1
	shift
	quietly "$work/extract.log" "extract4update $* failed" \
		"$isp" extract4update "$pass_phrase" "$work/v2/fat/ISPBOOOT.BIN" \
		"$work/v2/fat/$package.BIN" "$@"
	"$ispsim" --state "$work/unit" update --storage "$work/v2/fat" \
		--file "$package.BIN" --count-operations 2> "$work/count.log" ||
		fail_showing "$work/count.log" "counting the operations of $package.BIN failed"
}

step "updating kernel, initrd and rootfs to v2, cut after the initrd"
# The same update without the root makes the same flash operations up to
# the initrd's last read-back: the cut there leaves kernel and initrd new
# and the root old and whole.
first=$(count_update KERNEL kernel initrd)
total=$(count_update ALL kernel initrd rootfs)
step "the power cut at flash operation $first of $total"
status=0
"$ispsim" --state "$work/unit" update --storage "$work/v2/fat" --file ALL.BIN \
	--power-cut "$first" > "$work/cut-all.log" 2>&1 || status=$?
if [ "$status" -ne 3 ] || ! grep -q 'ispsim: power cut at .* read ' "$work/cut-all.log"; then
	fail_showing "$work/cut-all.log" "the update was not cut at the initrd's last read-back"
fi
grep -o 'ispsim: power cut at.*' "$work/cut-all.log"
boot_mixed v2 v1

step "updating rootfs to v2 with a pass-phrase package"
# The cut falls in the middle of the run's flash operations, nearly all of
# them the root's writes; ispsim's message must place it inside rootfs.
operations=$(count_update UPDATE rootfs)
cut=$((operations / 2))
step "the power cut at flash operation $cut of $operations"
status=0
"$ispsim" --state "$work/unit" update --storage "$work/v2/fat" --file UPDATE.BIN \
	--power-cut "$cut" > "$work/cut.log" 2>&1 || status=$?
[ "$status" -eq 3 ] || fail_showing "$work/cut.log" "the cut update ended with status $status, not 3"
cut_message=$(grep -o 'ispsim: power cut at.*' "$work/cut.log") ||
	fail_showing "$work/cut.log" "the cut update did not say where the power went"
echo "$cut_message"
# the byte of the flash being written when the power went
if [ "$medium" = nand ]; then
	at=$(echo "$cut_message" | sed -n 's/.*NAND page program at \(0x[0-9a-f]*\).*/\1/p')
else
	at=$(echo "$cut_message" | sed -n 's/.*eMMC write of block \(0x[0-9a-f]*\) of the user area.*/\1/p')
	at=${at:+$((at * 512))}
fi
[ -n "$at" ] && inside_root "$at" ||
	fail "the cut did not fall inside the writes to rootfs ($root)"
boot_damaged

step "updating rootfs to v2 again"
quietly "$work/update.log" "ispsim update failed" \
	"$ispsim" --state "$work/unit" update --storage "$work/v2/fat" --file UPDATE.BIN
passed_cleanly "$work/update.log"
boot_expect v2

step "a damaged package is refused"
cp "$work/v2/fat/UPDATE.BIN" "$work/v2/fat/DAMAGED.BIN"
# one byte of the init update script in the package header
printf '\125' | dd of="$work/v2/fat/DAMAGED.BIN" bs=1 seek=200 conv=notrunc 2> /dev/null
cmp -s "$work/v2/fat/UPDATE.BIN" "$work/v2/fat/DAMAGED.BIN" && fail "the damage changed nothing"
"$ispsim" --state "$work/unit" read rootfs "$work/rootfs-before"
if "$ispsim" --state "$work/unit" update --storage "$work/v2/fat" --file DAMAGED.BIN \
	> "$work/damaged.log" 2>&1; then
	fail_showing "$work/damaged.log" "the damaged package was applied"
fi
sed 's/^/  /' "$work/damaged.log" | tail -n 2
"$ispsim" --state "$work/unit" read rootfs "$work/rootfs-after"
cmp -s "$work/rootfs-before" "$work/rootfs-after" || fail "the refused package changed rootfs"
boot_expect v2

print_boot_median
step "image sizes: kernel $(stat -c %s "$work/v1/kernel"), initrd $(stat -c %s "$work/v1/initrd"), $rootfs_file $(stat -c %s "$work/v1/$rootfs_file"), ISPBOOOT.BIN $(stat -c %s "$work/v1/fat/ISPBOOOT.BIN")"
step "passed"
