#!/bin/sh
# Builds tallis, chgmode and their platform stand-ins (the I2C coprocessor
# and the USB host driver) for a Debian kernel of the given architecture,
# checks what each module carries, and leaves in WORKDIR/build.env where
# they, the kernel image, busybox and the distribution's modules are: the
# kernel tests boot them, the unit twin's image is made from them.
#
# Usage: build_modules.sh ARCH WORKDIR [CACHEDIR]
#   ARCH      x86_64: Debian's amd64 kernel, of the installed headers'
#             version; arm: Debian's armmp kernel (ARMv7), cross-built.
#             The kernel packages are fetched into CACHEDIR (default
#             WORKDIR-cache), never installed: nothing under /boot changes.
#   WORKDIR   made anew: a copy of each module folder in WORKDIR/src (so the
#             source tree stays clean; the modules hold this folder's path),
#             the modules in WORKDIR/modules
# Fails on a build warning or a module whose information is not as built.
set -eu

kernel_src=$(cd "$(dirname "$0")" && pwd)
platform_src=$(dirname "$kernel_src")/platform
usage="usage: build_modules.sh x86_64|arm WORKDIR [CACHEDIR]"
arch=${1:?$usage}
work=${2:?$usage}
cache=${3:-$work-cache}

fail() {
	echo "kernel modules ($arch): $*" >&2
	exit 1
}

# find_host_kernel and fetch_kernel_packages, which the architecture files
# use.
. "$kernel_src/debian_kernel.sh"

# The architecture file defines arch_prepare, which sets krelease, kdir,
# kimage, busybox, kmod_tree, kmake_args and vermagic_tag, and
# arch_extra_builds.
case $arch in
x86_64 | arm) . "$kernel_src/arch_$arch.sh" ;;
*) fail "unknown architecture; $usage" ;;
esac

rm -rf "$work"
mkdir -p "$work/src" "$work/modules"
arch_prepare

# Builds a copy of a module folder as $work/src/NAME. Any compiler or
# modpost warning fails the build.
build_module() {
	name=$1
	src=$2
	shift 2
	dir=$work/src/$name
	cp -r "$src" "$dir"
	# shellcheck disable=SC2086 # kmake_args is a list of make variables
	make -C "$kdir" M="$dir" $kmake_args "$@" modules > "$dir.log" 2>&1 ||
		{ cat "$dir.log"; fail "building $name failed"; }
	if grep -E 'warning:|WARNING:' "$dir.log"; then
		fail "building $name gave warnings (log in $dir.log)"
	fi
}

# Compares a modinfo field, all its lines sorted, with the wanted lines.
expect_modinfo() {
	ko=$1
	field=$2
	want=$3
	got=$(modinfo -F "$field" "$ko" | sort)
	[ "$got" = "$want" ] ||
		fail "$(basename "$ko"): $field is '$got', want '$want'"
}

# The module information every build of tallis and chgmode must carry.
check_module_info() {
	tallis_ko=$1
	chgmode_ko=$2
	for ko in "$tallis_ko" "$chgmode_ko"; do
		vermagic=" $(modinfo -F vermagic "$ko") "
		case $vermagic in
		" $krelease "*"${vermagic_tag:+ $vermagic_tag }"*) ;;
		*) fail "$(basename "$ko"): vermagic '$vermagic' is not for $krelease $vermagic_tag" ;;
		esac
		expect_modinfo "$ko" license GPL
	done
	expect_modinfo "$tallis_ko" description iacp
	expect_modinfo "$tallis_ko" parmtype iacp_addr:int
	expect_modinfo "$tallis_ko" parm \
		"iacp_addr:iacp r/w addr - 0x20: When nReset is Low; 0x22: When nReset is High (int)"
	expect_modinfo "$chgmode_ko" author Kestrane
	expect_modinfo "$chgmode_ko" description "Kestrane USB Battery Charging"
	expect_modinfo "$chgmode_ko" parmtype "$(printf '%s_cfg%s_value:uint\n' \
		cdp 16 cdp 17 dcp 16 dcp 17 sdp 16 sdp 17)"
}

PATH=$PATH:/sbin:/usr/sbin
build_module i2c_coprocessor "$platform_src/i2c_coprocessor"
build_module usb_host "$platform_src/usb_host"
build_module tallis "$kernel_src/tallis"
build_module chgmode "$kernel_src/chgmode" CHGMODE_STANDIN=y \
	KBUILD_EXTRA_SYMBOLS="$work/src/usb_host/Module.symvers"
check_module_info "$work/src/tallis/tallis.ko" "$work/src/chgmode/chgmode.ko"
arch_extra_builds
for name in i2c_coprocessor usb_host tallis chgmode; do
	cp "$work/src/$name"/*.ko "$work/modules/"
done
printf 'krelease=%s\nkimage=%s\nbusybox=%s\nkmod_tree=%s\nmodules=%s\n' \
	"$krelease" "$kimage" "$busybox" "$kmod_tree" "$work/modules" > "$work/build.env"
