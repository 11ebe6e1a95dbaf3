#!/bin/sh
# A disk that fails writes while isp writes to it must fail the run: in an
# x86-64 QEMU guest (the one the power-loss test boots), isp packs an image
# and derives an encrypted update onto ext4 on a device-mapper device whose
# middle is the "error" target. The output's bytes 4 to 20 MiB land there,
# their write-back fails, and the kernel reports that to the first sync
# call only (the background flush at 32 MiB), not to the final fsync. Each
# run must end non-zero with a message that names the output and the error
# ("Error: can't write OUTPUT: Input/output error"; for the encrypted data,
# failure point 310's "... can't be written into OUTPUT: Input/output
# error") and leave nothing in the output's folder. The host is not
# changed: the devices and mounts exist in the guest only.
#
# Usage: run_disk_error_test.sh ISP WORKDIR CACHEDIR
#   ISP       the isp executable (x86-64, run in the guest with its
#             libraries)
#   CACHEDIR  the kernel tests' folder of fetched amd64 packages
# Exits 77 (skipped) when this machine lacks QEMU or the kernel lacks
# device-mapper.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
usage="usage: run_disk_error_test.sh ISP WORKDIR CACHEDIR"
isp=$(realpath "${1:?$usage}")
work=$(realpath -m "${2:?$usage}")
cache=${3:?$usage}
boot_timeout=${DISK_ERROR_TIMEOUT:-600}

fail() {
	echo "disk-error test: $*" >&2
	exit 1
}
skip() {
	echo "disk-error test: SKIPPED: $*" >&2
	exit 77
}

command -v qemu-system-x86_64 > /dev/null ||
	skip "no qemu-system-x86_64 on this machine (package qemu-system-x86)"
. "$repo/isp/tests/qemu_guest/guest_image.sh"
guest_prepare "$isp"
[ -n "$(find_module dm-mod)" ] ||
	skip "the fetched kernel $kver has no device-mapper module (dm-mod)"
for module in crc32c_generic virtio_pci virtio_blk ext4 dm-mod; do
	add_module "$module"
done
gcc -O2 -Wall -Wextra -Werror -o "$work/dm_table" "$here/dm_table.c" ||
	fail "building dm_table failed"
copy_with_libraries "$work/dm_table" dm_table

# The inputs, and an image of them for the update, on the first disk.
. "$repo/isp/tests/support/example_inputs.sh"
make_example_inputs "$work/disk" $((72 << 20))
(cd "$work/disk" && "$isp" pack_image ISPBOOOT.BIN xboot uboot xb1 0x10000 ub1 0x100000 \
	env 0x80000 rootfs 0x5000000 > "$work/pack.log" 2>&1) ||
	{ cat "$work/pack.log"; fail "isp could not pack the update's image on this machine"; }
mke2fs -q -t ext4 -d "$work/disk" -F "$work/inputs.img" 256M ||
	fail "mke2fs could not make the inputs' disk"
rm -rf "$work/disk"

# A fresh ext4 for each case, on its own disk, and its table: the device
# passes every sector to the disk but 16 MiB from 4 MiB into the file
# system's free blocks. The file system is one block group (under 128 MiB),
# so a file's data are placed from its first free block on, in the order
# they are written back; and the output fills all but 13 MiB of its 86 MiB
# of free blocks, so it can't miss the failing part.
mkdir -p "$root/tables"
sectors=$((96 << 11))
error_length=$((16 << 11))
for case in pack:/dev/vdb update:/dev/vdc; do
	name=${case%%:*}
	disk=${case#*:}
	mke2fs -q -t ext4 -b 4096 -F "$work/$name.img" $((sectors / 2))k ||
		fail "mke2fs could not make the disk of $name"
	free_block=$(dumpe2fs "$work/$name.img" 2> /dev/null |
		sed -n 's/^  Free blocks: \([0-9]*\)-.*/\1/p' | head -n 1)
	[ -n "$free_block" ] || fail "dumpe2fs shows no free blocks on the disk of $name"
	error_start=$(((free_block + 1024) * 8))
	after_error=$((error_start + error_length))
	{
		echo "0 $error_start linear $disk 0"
		echo "$error_start $error_length error"
		echo "$after_error $((sectors - after_error)) linear $disk $after_error"
	} > "$root/tables/$name"
done
guest_pack "$here/guest_init.sh"

guest_boot -drive "file=$work/inputs.img,format=raw,if=virtio,cache=unsafe" \
	-drive "file=$work/pack.img,format=raw,if=virtio,cache=unsafe" \
	-drive "file=$work/update.img,format=raw,if=virtio,cache=unsafe"
grep -q '^guest: done$' "$results.txt" ||
	{ cat "$console"; fail "the guest did not get to the end"; }
if grep -q '^guest: FAIL' "$results.txt"; then
	fail "the guest could not set up the failing disks"
fi

failed=0
check() {  # what, command...
	what=$1
	shift
	if "$@"; then
		echo "PASS $what"
	else
		echo "FAIL $what"
		failed=1
	fi
}
# Each case with its output's name as isp shows it.
for case in pack:/pack/ISPBOOOT.BIN update:/update/UPDATE.BIN; do
	name=${case%%:*}
	output=${case#*:}
	device=$(sed -n "s|^guest: $name: device /dev/||p" "$results.txt")
	status=$(sed -n "s/^guest: $name: isp .* -> \([0-9]*\)\$/\1/p" "$results.txt")
	check "$name: the kernel reports write errors of its disk ($device)" \
		grep -q "^guest: kernel: .*$device.*I/O error" "$results.txt"
	check "$name: isp ended non-zero ($status)" [ "${status:-0}" -ne 0 ]
	check "$name: isp named the output and the disk's error" \
		grep -q "^guest: $name: isp: .* $output: Input/output error\$" "$results.txt"
	check "$name: nothing left in the output's folder" \
		grep -q "^guest: $name: left: *\$" "$results.txt"
done
[ "$failed" -eq 0 ] || fail "a disk that failed writes did not fail isp's run (lines above)"
echo "disk-error test: each run failed with the disk's error and left nothing"
