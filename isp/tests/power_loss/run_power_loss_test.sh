#!/bin/sh
# Cuts the power of a machine a moment after isp wrote its outputs, and
# checks that they survived: an x86-64 QEMU guest (Debian's amd64 kernel,
# fetched as the kernel tests fetch it, with a busybox initramfs) packs an
# image, derives an encrypted update and unpacks the image onto an ext4
# file system on a virtio disk, then resets itself without syncing
# (sysrq "b") CUT_AFTER seconds after the last run returned. On this
# machine the disk is then checked with e2fsck, the outputs are copied out
# with debugfs, and the image and the update must verify and the unpacked
# folder must pack again into the same image.
#
# Usage: run_power_loss_test.sh ISP WORKDIR CACHEDIR
#   ISP       the isp executable (x86-64, run in the guest with its
#             libraries)
#   CACHEDIR  the kernel tests' folder of fetched amd64 packages
# CUT_AFTER (default 6) sets the seconds between the last run and the cut.
# The file system commits its journal every 5 seconds and writes file data
# out within 30: at 6 unsynced outputs stand under their final names with
# their data lost (0-byte files), below 5 they are missing.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
usage="usage: run_power_loss_test.sh ISP WORKDIR CACHEDIR"
isp=$(realpath "${1:?$usage}")
work=${2:?$usage}
cache=${3:?$usage}
cut_after=${CUT_AFTER:-6}
boot_timeout=${POWER_LOSS_TIMEOUT:-600}

fail() {
	echo "power-loss test: $*" >&2
	exit 1
}

. "$repo/isp/tests/qemu_guest/guest_image.sh"
guest_prepare "$isp"
mkdir -p "$work/disk" "$work/after"
# The virtio disk and ext4; the crc32c digest is asked for by name, so it
# is loaded too.
for module in crc32c_generic virtio_pci virtio_blk ext4; do
	add_module "$module"
done

# The inputs: boot loaders and partitions of random bytes.
. "$repo/isp/tests/support/example_inputs.sh"
make_example_inputs "$work/disk" $((6 << 20))
mke2fs -q -t ext4 -d "$work/disk" -F "$work/disk.img" 64M ||
	fail "mke2fs could not make the disk image"

printf 'cut_after=%s\n' "$cut_after" > "$root/guest.env"
guest_pack "$here/guest_init.sh"
# cache=unsafe: the host keeps whatever the guest wrote to the disk; only
# the guest's own page cache is lost at the cut, which is what is tested.
guest_boot -drive "file=$work/disk.img,format=raw,if=virtio,cache=unsafe"
grep -q '^guest: power cut$' "$results.txt" ||
	{ cat "$console"; fail "the guest did not get as far as the cut"; }
if grep -q '^guest: FAIL' "$results.txt"; then
	fail "isp failed in the guest"
fi

# e2fsck replays the journal; 1 means it corrected something, which a
# cut may leave.
e2status=0
e2fsck -fy "$work/disk.img" > "$work/e2fsck.log" 2>&1 || e2status=$?
[ "$e2status" -le 1 ] || { cat "$work/e2fsck.log"; fail "e2fsck found errors ($e2status)"; }
debugfs -R "rdump /ISPBOOOT.BIN /UPDATE.BIN /unpacked $work/after" "$work/disk.img" \
	> "$work/debugfs.log" 2>&1
ls -lR "$work/after"

failed=0
check() {  # what, command...
	what=$1
	shift
	if "$@" > "$work/check.log" 2>&1; then
		echo "PASS $what"
	else
		cat "$work/check.log"
		echo "FAIL $what"
		failed=1
	fi
}
cd "$work/after"
check "the image verifies" "$isp" verify ISPBOOOT.BIN
check "the update verifies" "$isp" verify UPDATE.BIN
ln -s "$isp" isp
# shellcheck disable=SC2016 # expanded by the inner shell
check "the unpacked folder packs again" sh -c 'cd unpacked && sh ./isp.sh && [ -s ISPBOOOT.BIN ]'
check "the repacked image verifies" "$isp" verify unpacked/ISPBOOOT.BIN
# Padding aside, each unpacked partition holds the input's bytes.
for name in xb1 ub1 env rootfs; do
	check "unpacked $name holds its input" \
		cmp -n "$(stat -c %s "$work/disk/$name")" "$work/disk/$name" "unpacked/$name"
done
[ "$failed" -eq 0 ] || fail "outputs were lost at the power cut (files in $work/after)"
echo "power-loss test: the outputs survived a cut ${cut_after}s after isp returned"
