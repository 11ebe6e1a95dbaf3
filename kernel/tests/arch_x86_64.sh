# x86-64 part of run_qemu_tests.sh: the installed Debian kernel in
# qemu-system-x86_64. The guest writes its results to the second serial port.

arch_prepare() {
	find_host_kernel
	krelease=$kver
	kimage=/boot/vmlinuz-$kver
	busybox=/bin/busybox
	cc=gcc
	kmake_args=""
	guest_out=/dev/ttyS1
	vermagic_tag=""
	preload_modules=""
}

arch_extra_builds() {
	:
}

arch_qemu() {
	timeout "$boot_timeout" qemu-system-x86_64 "$@" \
		-append "console=ttyS0 quiet panic=-1" \
		-serial "file:$results"
}
