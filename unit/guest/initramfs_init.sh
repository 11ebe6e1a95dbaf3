#!/bin/busybox sh
# /init of the unit's initramfs: loads the modules that reach the root file
# system, finds it on the unit's flash and hands over to its /sbin/init.
#   eMMC: the flash is a virtio disk; root=PARTLABEL=NAME names the GPT
#         partition, found by PARTNAME= in /sys/class/block/*/uevent.
#   NAND: the raw chip image is a virtio disk; nandsim stands for the chip
#         (unit_nand_id, unit_nand_parts in erase blocks, unit_nand_bad),
#         nand-copy fills the root partition (unit_nand_root, its MTD
#         number) from the image, UBI attaches it and ubiblock gives the
#         squashfs of its volume.
# Before mounting the root it checks the digest that follows the squashfs
# (made by make_unit_image.sh), so that a root cut off during an update is
# reported instead of booted; after mounting it, that the kernel (the version
# line behind its image), the initramfs and the root are of one version.
/bin/busybox mkdir -p /proc /sys /dev /usr/bin /usr/sbin /sbin /newroot
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
. /lib/unit/boot-stage.sh
# the kernel's stage ends here; the results port comes with its module
kernel_ended=$(uptime_seconds)

# Ends the boot: the reason goes to the kernel console and, once its
# driver is loaded, to the results port; ispsim sees no success line and
# reports the guest's failure. With unit_shell=1 (ispsim boot
# --interactive) a shell on the console comes first, to look around.
give_up() {
	echo "unit-init: $*" > /dev/console
	[ -c "$results_port" ] && echo "boot: $*" > "$results_port"
	if grep -qw unit_shell=1 /proc/cmdline; then
		echo "unit-init: a shell on the console; poweroff or exit ends the boot" > /dev/console
		# poweroff, halt and reboot signal init: they end the wait
		trap 'poweroff -f' USR1 USR2 TERM
		setsid cttyhack sh < /dev/console > /dev/console 2>&1 &
		wait $!
	fi
	poweroff -f
}

# The value of NAME=... on the kernel command line.
arg() {
	for word in $(cat /proc/cmdline); do
		case $word in "$1="*) echo "${word#*=}" && return ;; esac
	done
}

load() {
	# shellcheck disable=SC2086 # $2 is a list of module parameters
	insmod "/modules/$1.ko" $2 || give_up "cannot load $1"
}

# Waits up to 10 s for the command to succeed, trying every 20 ms.
wait_until() {
	tries=0
	until "$@"; do
		[ $tries -lt 500 ] || return 1
		sleep 0.02
		tries=$((tries + 1))
	done
}

# Waits up to 10 s for a file to appear.
wait_for() {
	wait_until [ -e "$1" ]
}

# The block device whose uevent says PARTNAME=$1.
find_partition() {
	tries=0
	while [ $tries -lt 100 ]; do
		for uevent in /sys/class/block/*/uevent; do
			if grep -qx "PARTNAME=$1" "$uevent"; then
				sed -n 's/^DEVNAME=//p' "$uevent"
				return
			fi
		done
		sleep 0.1
		tries=$((tries + 1))
	done
}

# The time since the kernel started, in hundredths of a second.
centiseconds_up() {
	awk '{ printf "%d", $1 * 100 }' /proc/uptime
}

# Whether the squashfs on $1 matches the digest that follows it: the line
# "unit-rootfs-xxh64 HEX" at its bytes_used (the superblock's 64-bit field
# at byte 40) rounded up to 4 KiB, HEX what root-digest gives for those
# bytes. A root cut off during an update is partly new and partly old; on
# NAND, UBI marks its static volume corrupted when blocks are missing
# (ubiblock then gives an empty device) or fail their CRC. Says why not in
# $why.
root_is_whole() {
	why="holds no squashfs"
	[ "$(head -c 4 "$1")" = hsqs ] || return 1
	used=$(od -An -tu8 -j40 -N8 "$1" | tr -d ' ')
	recorded=$(dd if="$1" bs=4096 skip=$(((used + 4095) / 4096)) count=1 2> /dev/null |
		head -n 1)
	why="does not match its digest"
	digest=$(root-digest "$1" "$used") || return 1
	[ "$recorded" = "unit-rootfs-xxh64 $digest" ]
}

# The version line that follows the kernel's legacy image ("unit-kernel-version
# V" at the image's length, its 64-byte header and the data size in its
# bytes 12 to 15, big-endian, rounded up to 4 KiB; make_unit_image.sh), read
# from the flash the boot loader loaded the kernel from. $kernel_block
# OFFSET prints the partition's 4 KiB at OFFSET.
kernel_version() {
	length=$($kernel_block 0 | od -An -tu1 -j12 -N4 |
		awk '{ print 64 + (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
	$kernel_block $(((${length:-0} + 4095) / 4096 * 4096)) | head -n 1 |
		sed -n 's/^unit-kernel-version //p'
}

# eMMC: the kernel's GPT partition.
emmc_kernel_block() {
	dd if="$kernel_dev" bs=4096 skip=$(($1 / 4096)) count=1 2> /dev/null
}

# NAND: the raw chip, where the boot loader wrote the kernel's partition
# (from $kernel_start) with the chip's bad blocks skipped.
nand_kernel_block() {
	block=$((kernel_start / erase_size))
	left=$1
	while is_bad "$block" || [ "$left" -ge "$erase_size" ]; do
		is_bad "$block" || left=$((left - erase_size))
		block=$((block + 1))
	done
	dd if=/dev/vda bs=4096 skip=$(((block * erase_size + left) / 4096)) count=1 2> /dev/null
}

is_bad() {
	case ",$bad," in *",$1,"*) return 0 ;; esac
	return 1
}

# The chip offset of the MTD partition that holds the kernel: a legacy image
# (magic 27051956) of type kernel (2, at byte 30), where the initrd's is a
# ramdisk (3).
find_nand_kernel() {
	for mtd in /sys/class/mtd/mtd*; do
		[ -f "$mtd/offset" ] || continue
		at=$(cat "$mtd/offset")
		# the header's first 31 bytes as 62 hex digits: the magic in 1-8,
		# the type in 61-62
		header=$(dd if=/dev/vda bs=4096 skip=$((at / 4096)) count=1 2> /dev/null |
			od -An -tx1 -N31 | tr -d ' \n')
		[ "$(echo "$header" | cut -c1-8,61-62)" = 2705195602 ] && echo "$at" && return
	done
}

load virtio_mmio
load virtio_blk
load virtio_console
load squashfs
wait_for /dev/vda || give_up "no flash disk (/dev/vda)"
wait_until results_port_opens
stage kernel "$kernel_ended"
stage modules

case $(arg unit_medium) in
emmc)
	root=$(arg root)
	name=${root#PARTLABEL=}
	[ "$name" != "$root" ] || give_up "root=$root is not PARTLABEL=NAME"
	dev=$(find_partition "$name")
	[ -n "$dev" ] || give_up "no partition named $name on the flash"
	root_dev=/dev/$dev
	kernel_dev=/dev/$(find_partition kernel)
	kernel_block=emmc_kernel_block
	;;
nand)
	id=$(arg unit_nand_id)
	parts=$(arg unit_nand_parts)
	bad=$(arg unit_nand_bad)
	mtd=$(arg unit_nand_root)
	load nandsim "id_bytes=$id parts=$parts${bad:+ badblocks=$bad}"
	wait_for "/dev/mtd$mtd" || give_up "no MTD partition $mtd"
	offset=$(cat "/sys/class/mtd/mtd$mtd/offset")
	/bin/nand-copy /dev/vda "$offset" "/dev/mtd$mtd" > /dev/console ||
		give_up "cannot copy the root partition into mtd$mtd"
	load ubi "mtd=$mtd,2048 block=0,0"
	root_dev=/dev/ubiblock0_0
	erase_size=$(cat "/sys/class/mtd/mtd$mtd/erasesize")
	kernel_start=$(find_nand_kernel)
	kernel_block=nand_kernel_block
	;;
*) give_up "unit_medium is neither emmc nor nand" ;;
esac

wait_for "$root_dev" || give_up "no root device $root_dev"
checking_since=$(centiseconds_up)
root_is_whole "$root_dev" ||
	give_up "the root file system is damaged ($root_dev $why); update it again"
took=$(($(centiseconds_up) - checking_since))
printf 'unit-init: %s matches its digest (%s bytes, checked in %d.%02d s)\n' \
	"$root_dev" "$used" $((took / 100)) $((took % 100)) > /dev/console
stage root-check
mount -t squashfs -o ro "$root_dev" /newroot || give_up "cannot mount $root_dev"
# A unit updated only in part (an update cut between the kernel and the
# root) would run one version's root under another's kernel.
kernel_release=$(kernel_version)
initramfs_release=$(cat /etc/unit-version)
root_release=$(cat /newroot/etc/unit-version)
if [ "$kernel_release" != "$initramfs_release" ] || [ "$root_release" != "$initramfs_release" ]; then
	give_up "the kernel (${kernel_release:-no version}), initramfs ($initramfs_release) and root ($root_release) are of different versions; update them together again"
fi
echo "unit: kernel, initramfs and root of version $root_release" > "$results_port"
stage initramfs
umount /proc /sys
mount --move /dev /newroot/dev || give_up "cannot move /dev"
exec switch_root /newroot /sbin/init
