#!/bin/sh
# Makes the unit's partition files from what the build produced, the same
# bytes on every run:
#   kernel         Debian's armmp kernel, uncompressed, as a legacy image
#                  (mkimage -T kernel), followed by its version
#   initrd         the initramfs (busybox, /init, nand-copy, the modules that
#                  reach the root and /etc/unit-version) as cpio.gz wrapped by
#                  mkimage -T ramdisk
#   rootfs.squashfs  the root file system for eMMC, followed by its digest
#   rootfs.ubi     the same squashfs as the static volume "rootfs" of a UBI
#                  image, for NAND (128 KiB erase blocks, 2 KiB pages)
#
# Usage: make_unit_image.sh BUILD_ENV VERSION OUTDIR [USERSPACE]
#   BUILD_ENV  the build.env that kernel/build_modules.sh leaves (kernel,
#              busybox, modules)
#   VERSION    the release written to /etc/unit-version and built into
#              /usr/bin/unit-release
#   USERSPACE  the folder of scripts/userspace-armhf.sh (build/ and
#              sysroot/root): hmi_main, mcu_service, the stand-ins,
#              libsplashctl and every library they need go into the root
# SOURCE_DATE_EPOCH sets the time stamped into every file (default: a
# fixed time); mksquashfs takes it from its options. UNIT_ROOT_COMPRESSION
# names the root's squashfs compressor (default zstd: under emulation the
# unit reads its libraries out of zstd four times as fast as out of xz, for
# a root 14 % larger; lz4 is made fastest, for unit/dev_loop.sh).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: make_unit_image.sh BUILD_ENV VERSION OUTDIR [USERSPACE]"
build_env=${1:?$usage}
version=${2:?$usage}
out=${3:?$usage}
userspace=${4:-}
stamp=${SOURCE_DATE_EPOCH:-1700000000}
export SOURCE_DATE_EPOCH=$stamp
cross=arm-linux-gnueabihf-
PATH=$PATH:/sbin:/usr/sbin
me=make_unit_image
. "$here/lib.sh"
guest=$here/guest

for tool in "${cross}gcc" cc mkimage mksquashfs ubinize cpio gzip xz; do
	command -v "$tool" > /dev/null ||
		fail "no $tool; run scripts/install-deps.sh"
done
xxhash_header=/usr/include/xxhash.h
[ -f "$xxhash_header" ] || fail "no $xxhash_header; run scripts/install-deps.sh"
[ -f "$build_env" ] || fail "no $build_env; build the modules first"
# sets krelease, kimage, busybox, kmod_tree and modules
# shellcheck source=/dev/null
. "$build_env"

rm -rf "$out"
mkdir -p "$out"
initramfs=$out/initramfs
rootfs=$out/rootfs

# A static program for the guest, built from one C file.
build_static() {
	"${cross}gcc" -static -O2 -Wall -Wextra -Werror "$@" ||
		fail "building $*"
}

# Links for every applet of busybox in DIR/bin. The list comes from the
# host's busybox-static, the same Debian release as the unit's.
busybox_links() {
	for applet in $(busybox --list); do
		[ "$applet" = busybox ] || ln -s busybox "$1/bin/$applet"
	done
}

# The folder of the first of the given folders that holds FILE.
find_in() {
	name=$1
	shift
	for dir in "$@"; do
		[ -e "$dir/$name" ] && echo "$dir" && return
	done
	return 0
}

# The unit's user space: its programs, Qt's offscreen platform plugin, the
# shared libraries they need, followed through their DT_NEEDED entries,
# from the build or else the armhf sysroot, all in /usr/lib, and the
# dynamic loader.
add_user_space() {
	build=$userspace/build
	sysroot=$userspace/sysroot/root
	multiarch=$sysroot/usr/lib/arm-linux-gnueabihf
	plugins=$rootfs/usr/lib/qt5/plugins/platforms
	mkdir -p "$plugins" "$rootfs/usr/libexec/unit"
	for program in hmi_main/hmi_main platform/mcu_service/mcu_service \
		libsplashctl/tests/splashctl_c_caller; do
		cp "$build/$program" "$rootfs/usr/bin/" || fail "no $program in $build"
	done
	cp "$multiarch/qt5/plugins/platforms/libqoffscreen.so" "$plugins/" ||
		fail "the sysroot has no offscreen platform plugin"
	# shellcheck disable=SC2046 # folders without spaces
	set -- $(find "$build" -name '*.so' -printf '%h\n' | sort -u) \
		"$multiarch" "$multiarch/android"
	pending="$rootfs/usr/bin/hmi_main $rootfs/usr/bin/mcu_service
		$rootfs/usr/bin/splashctl_c_caller $plugins/libqoffscreen.so"
	while [ -n "$pending" ]; do
		next=""
		for elf in $pending; do
			# a library's own RUNPATH (e.g. a private folder of the
			# sysroot) comes before the common folders
			runpath=$(readelf -d "$elf" |
				sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p' | tr ':' '\n' |
				sed -n "s|^/|$sysroot/|p")
			for lib in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
				[ -e "$rootfs/usr/lib/$lib" ] && continue
				# shellcheck disable=SC2086 # folders without spaces
				dir=$(find_in "$lib" $runpath "$@")
				[ -n "$dir" ] ||
					fail "$(basename "$elf") needs $lib, which neither the build nor the sysroot has"
				cp -L "$dir/$lib" "$rootfs/usr/lib/$lib"
				next="$next $rootfs/usr/lib/$lib"
			done
		done
		pending=$next
	done
	loader=$(readelf -l "$rootfs/usr/bin/hmi_main" |
		sed -n 's/.*interpreter: \(.*\)\]/\1/p')
	mkdir -p "$rootfs$(dirname "$loader")"
	cp -L "$sysroot$loader" "$rootfs$loader" || fail "the sysroot has no $loader"
	cp "$guest/user_space_checks.sh" "$rootfs/usr/libexec/unit/user-space-checks"
	chmod 755 "$rootfs/usr/libexec/unit/user-space-checks"
}

# Sets every time stamp under DIR to the build's time.
stamp_tree() {
	find "$1" -exec touch -h -d "@$stamp" {} +
}

# Appends the root's digest, which the initramfs checks before it mounts
# the root: an update cut off by a power loss leaves a squashfs whose first
# part is new and the rest old, and squashfs notices at best when its
# tables at the end are old, at worst when a file reads garbage. The digest
# (root-digest, unit/guest/root_digest.c, built for this machine here and for
# the unit into the initramfs: XXH64) of the image's first bytes_used bytes
# (the superblock's 64-bit field at byte 40) follows it as the line
# "unit-rootfs-xxh64 HEX" in a 4 KiB block of its own at bytes_used
# rounded up to 4 KiB.
add_root_digest() {
	used=$(od -An -tu8 -j40 -N8 "$1" | tr -d ' ')
	digest=$("$out/root-digest" "$1" "$used") || fail "root-digest failed on $1"
	append_line_block "$1" "$used" "unit-rootfs-xxh64 $digest"
}

# Cuts FILE to USED bytes rounded up to 4 KiB and appends a 4 KiB block that
# starts with the line LINE.
append_line_block() {
	truncate -s $((($2 + 4095) / 4096 * 4096)) "$1"
	{ echo "$3" && head -c 4096 /dev/zero; } | head -c 4096 >> "$1"
}

# The initramfs: the same for eMMC and NAND, its /init reads the medium
# from the kernel command line.
mkdir -p "$initramfs/bin" "$initramfs/modules" "$initramfs/etc" "$initramfs/lib/unit"
cp "$busybox" "$initramfs/bin/busybox"
cp "$guest/boot_stage.sh" "$initramfs/lib/unit/boot-stage.sh"
echo "$version" > "$initramfs/etc/unit-version"
cp "$guest/initramfs_init.sh" "$initramfs/init"
build_static -o "$initramfs/bin/nand-copy" "$guest/nand_copy.c"
# root-digest compiles xxhash.h in; the cross compiler does not search the
# host's /usr/include, and nothing else may come from there. The binary
# carries the header's licence notice along.
mkdir -p "$out/include" "$initramfs/usr/share/doc/xxhash"
cp "$xxhash_header" "$out/include/"
build_static -I"$out/include" -o "$initramfs/bin/root-digest" "$guest/root_digest.c"
sed -n '1,/\*\//p' "$xxhash_header" > "$initramfs/usr/share/doc/xxhash/copyright"
for ko in drivers/virtio/virtio_mmio.ko drivers/block/virtio_blk.ko \
	drivers/char/virtio_console.ko fs/squashfs/squashfs.ko \
	drivers/mtd/nand/raw/nandsim.ko drivers/mtd/ubi/ubi.ko; do
	cp "$kmod_tree/$ko" "$initramfs/modules/" ||
		fail "the kernel's $ko is missing; remove the armhf cache and build again"
done
chmod 755 "$initramfs/init"
stamp_tree "$initramfs"
(cd "$initramfs" && find . | LC_ALL=C sort |
	cpio -o -H newc --reproducible -R 0:0 --quiet) | gzip -9 -n > "$out/initrd.cpio.gz"
mkimage -A arm -O linux -T ramdisk -C none -a 0 -e 0 -n "unit initramfs $version" \
	-d "$out/initrd.cpio.gz" "$out/initrd" > /dev/null || fail "mkimage failed"

# The kernel: Debian's zImage unpacks its XZ-compressed kernel itself, which
# took 1.2 to 1.4 s of every boot under QEMU here; the unit's flash holds the
# kernel already unpacked, as a legacy image that QEMU's own loading and the
# stock loader's bootm both start (neither takes an LZ4 one). It loads 2 MiB
# into the RAM, where the zImage unpacks it too (started at 0x40008000, the
# kernel hangs at its first interrupt). It is the same in every version; the
# version follows it (the line "unit-kernel-version VERSION" in a 4 KiB
# block at the image's length, its 64-byte header and the data size in its
# bytes 12 to 15, rounded up to 4 KiB), so that the initramfs tells a
# kernel of another version, as an update cut between the kernel and the
# root leaves.
# shellcheck disable=SC2046 # three numbers
set -- $(od -An -tu4 -j36 -N12 "$kimage")
[ "$1" = 24061976 ] && [ $(($3 - $2)) -le "$(stat -c %s "$kimage")" ] ||
	fail "$kimage is not a zImage"
# The XZ stream is the first place of its magic that unpacks whole (xz
# checks its CRC32); the decompressor's code holds the magic too.
unpacked=""
for at in $(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$kimage" | cut -d: -f1); do
	tail -c +$((at + 1)) "$kimage" | xz -dc --single-stream > "$out/Image" 2> /dev/null &&
		unpacked=yes && break
done
[ -n "$unpacked" ] || fail "$kimage holds no XZ-compressed kernel"
mkimage -A arm -O linux -T kernel -C none -a 0x40208000 -e 0x40208000 -n "unit kernel" \
	-d "$out/Image" "$out/kernel" > /dev/null || fail "mkimage failed for the kernel"
append_line_block "$out/kernel" $((64 + $(stat -c %s "$out/Image"))) "unit-kernel-version $version"

# The root file system.
mkdir -p "$rootfs/bin" "$rootfs/sbin" "$rootfs/etc" "$rootfs/usr/bin" \
	"$rootfs/lib/modules/unit" "$rootfs/lib/unit" "$rootfs/dev" "$rootfs/proc" \
	"$rootfs/sys" "$rootfs/tmp" "$rootfs/run"
cp "$busybox" "$rootfs/bin/busybox"
cp "$guest/boot_stage.sh" "$rootfs/lib/unit/boot-stage.sh"
busybox_links "$rootfs"
cp "$guest/rootfs_init.sh" "$rootfs/sbin/init"
chmod 755 "$rootfs/sbin/init"
echo "$version" > "$rootfs/etc/unit-version"
build_static -DUNIT_RELEASE="\"$version\"" -o "$rootfs/usr/bin/unit-release" \
	"$guest/unit_release.c"
cp "$modules"/*.ko "$rootfs/lib/modules/unit/"
[ -z "$userspace" ] || add_user_space
stamp_tree "$rootfs"
env -u SOURCE_DATE_EPOCH mksquashfs "$rootfs" "$out/rootfs.squashfs" -comp "${UNIT_ROOT_COMPRESSION:-zstd}" -all-root -noappend \
	-mkfs-time "$stamp" -all-time "$stamp" -no-progress -quiet ||
	fail "mksquashfs failed"
cc -O2 -Wall -Wextra -Werror -o "$out/root-digest" "$guest/root_digest.c" ||
	fail "building root-digest for this machine"
add_root_digest "$out/rootfs.squashfs"

cat > "$out/ubinize.cfg" << UBI
[rootfs]
mode=ubi
vol_id=0
vol_type=static
vol_name=rootfs
image=$out/rootfs.squashfs
UBI
quietly "$out/ubinize.log" "ubinize failed" \
	ubinize -o "$out/rootfs.ubi" -p 128KiB -m 2048 -s 2048 -Q 1 "$out/ubinize.cfg"
rm -rf "$initramfs" "$rootfs" "$out/root-digest" "$out/include" "$out/Image" "$out/initrd.cpio.gz" \
	"$out/ubinize.cfg" "$out/ubinize.log"
