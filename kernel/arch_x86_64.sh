# x86-64 part of build_modules.sh: Debian's amd64 kernel, of the version
# whose headers are installed. The kernel image is fetched into the cache
# folder, never installed.

arch_prepare() {
	find_host_kernel
	fetch_kernel_packages amd64 "linux-image-$kver=$pkgver"
	krelease=$kver
	kimage=$fetched_root/boot/vmlinuz-$kver
	kmod_tree=$fetched_root/lib/modules/$kver/kernel
	busybox=/bin/busybox
	kmake_args=""
	vermagic_tag=""
}

# no module beyond the common ones
arch_extra_builds() {
	:
}
