# ARM part of build_modules.sh: Debian's armmp kernel (ARMv7, the unit's
# architecture), the modules cross-built for armhf.
#
# The armhf kernel image, its headers and busybox are fetched into the
# cache folder and unpacked there (scripts/fetch-armhf.sh), never
# installed: installing armhf kernel headers would remove the amd64 tool
# chain.

armhf_cross=arm-linux-gnueabihf-

# The armhf packages have the version of the installed amd64 headers: the
# armhf headers include the amd64 headers' common tree and use the host's
# kbuild helpers.
fetch_armhf() {
	fetch_kernel_packages armhf "linux-image-$krelease=$pkgver" \
		"linux-headers-$krelease=$pkgver" busybox-static
	armhf_root=$fetched_root
}

arch_prepare() {
	command -v "${armhf_cross}gcc" > /dev/null ||
		fail "no ${armhf_cross}gcc; install gcc-arm-linux-gnueabihf"
	find_host_kernel
	krelease=${kver%-amd64}-armmp
	fetch_armhf
	kdir=$armhf_root/usr/src/linux-headers-$krelease
	# The headers reach their kbuild helpers through ../../lib/<kbuild>;
	# the armhf helpers can't run here, the host's amd64 ones can.
	kbuild=$(basename "$(dirname "$(readlink "$kdir/scripts")")")
	[ -d "/usr/lib/$kbuild" ] || fail "no /usr/lib/$kbuild; install $kbuild"
	mkdir -p "$armhf_root/usr/lib"
	ln -sfn "/usr/lib/$kbuild" "$armhf_root/usr/lib/$kbuild"
	kimage=$armhf_root/boot/vmlinuz-$krelease
	busybox=$armhf_root/bin/busybox
	kmake_args="ARCH=arm CROSS_COMPILE=$armhf_cross"
	vermagic_tag=ARMv7
	kmod_tree=$armhf_root/lib/modules/$krelease/kernel
}

# The unit's own chgmode: its fixed register mapping instead of the
# stand-in's window. Built and checked only; this machine has no such
# registers. The stand-in's symbol list stands for the USB host driver's.
arch_extra_builds() {
	build_module chgmode_unit "$kernel_src/chgmode" \
		KBUILD_EXTRA_SYMBOLS="$work/src/usb_host/Module.symvers"
	unit_ko=$work/src/chgmode_unit/chgmode.ko
	if "${armhf_cross}nm" -u "$unit_ko" | grep -w kx_reg_window; then
		fail "the unit's chgmode uses the stand-in's register window"
	fi
	check_module_info "$work/src/tallis/tallis.ko" "$unit_ko"
}
