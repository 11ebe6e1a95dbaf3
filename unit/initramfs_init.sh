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
/bin/busybox mkdir -p /proc /sys /dev /usr/bin /usr/sbin /sbin /newroot
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev

# Ends the boot: the reason goes to the kernel console, where ispsim sees
# no success line and reports the guest's failure.
give_up() {
	echo "unit-init: $*" > /dev/console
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

# Waits up to 10 s for a file to appear.
wait_for() {
	tries=0
	while [ ! -e "$1" ] && [ $tries -lt 100 ]; do
		sleep 0.1
		tries=$((tries + 1))
	done
	[ -e "$1" ]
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

load virtio_mmio
load virtio_blk
load virtio_console
load squashfs
wait_for /dev/vda || give_up "no flash disk (/dev/vda)"

case $(arg unit_medium) in
emmc)
	root=$(arg root)
	name=${root#PARTLABEL=}
	[ "$name" != "$root" ] || give_up "root=$root is not PARTLABEL=NAME"
	dev=$(find_partition "$name")
	[ -n "$dev" ] || give_up "no partition named $name on the flash"
	root_dev=/dev/$dev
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
	;;
*) give_up "unit_medium is neither emmc nor nand" ;;
esac

wait_for "$root_dev" || give_up "no root device $root_dev"
mount -t squashfs -o ro "$root_dev" /newroot || give_up "cannot mount $root_dev"
umount /proc /sys
mount --move /dev /newroot/dev || give_up "cannot move /dev"
exec switch_root /newroot /sbin/init
