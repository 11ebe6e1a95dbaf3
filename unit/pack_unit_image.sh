#!/bin/sh
# Packs the unit's partition files that make_unit_image.sh left in DIR into
# the ISP image DIR/fat/ISPBOOOT.BIN. The boot area holds stand-in loaders;
# the unit boots through `ispsim boot`. The kernel, initrd and rootfs
# partitions are whole MiB that hold the largest of those files in DIR and
# in every SIZE_DIR, with room to spare, so that versions packed with the
# same SIZE_DIRs share one partition table.
#
# Usage: pack_unit_image.sh ISP emmc|nand DIR [SIZE_DIR...]
# Prints the partition sizes; isp's output is kept in DIR/pack.log.
set -eu

me=pack_unit_image
. "$(dirname "$0")/lib.sh"
usage="usage: pack_unit_image.sh ISP emmc|nand DIR [SIZE_DIR...]"
isp=${1:?$usage}
medium=${2:?$usage}
dir=${3:?$usage}
shift 3
case $medium in
emmc) rootfs_file=rootfs.squashfs ;;
nand) rootfs_file=rootfs.ubi ;;
*) echo "$usage" >&2 && exit 2 ;;
esac

# The larger of a size and a file's size.
larger() {
	size=$(stat -c %s "$2")
	echo $((size > $1 ? size : $1))
}
# A size in whole MiB with SPARE MiB more, as 0x hexadecimal.
mib() {
	printf '0x%x\n' $(((($1 + (1 << 20) - 1) / (1 << 20) + $2) << 20))
}
kernel=0 initrd=0 rootfs=0
for d in "$dir" "$@"; do
	kernel=$(larger "$kernel" "$d/kernel")
	initrd=$(larger "$initrd" "$d/initrd")
	rootfs=$(larger "$rootfs" "$d/$rootfs_file")
done
# on NAND, UBI keeps blocks of the root in reserve for bad ones
kernel_size=$(mib "$kernel" 2)
initrd_size=$(mib "$initrd" 1)
rootfs_size=$(mib "$rootfs" 6)

fat=$dir/fat
rm -rf "$fat"
mkdir -p "$fat"
head -c 40000 /dev/zero | tr '\0' x > "$fat/xboot"
head -c 600000 /dev/zero | tr '\0' u > "$fat/uboot"
cp "$fat/xboot" "$fat/xboot1"
cp "$fat/uboot" "$fat/uboot1"
cp "$fat/uboot" "$fat/uboot2"
cp "$dir/kernel" "$dir/initrd" "$fat/"
cp "$dir/$rootfs_file" "$fat/rootfs"
quietly "$dir/pack.log" "isp pack_image failed" \
	env -C "$fat" "$isp" pack_image ISPBOOOT.BIN xboot uboot xboot1 0x10000 \
	uboot1 0x100000 uboot2 0x100000 kernel "$kernel_size" \
	initrd "$initrd_size" rootfs "$rootfs_size"
echo "kernel $kernel_size, initrd $initrd_size, rootfs $rootfs_size"
