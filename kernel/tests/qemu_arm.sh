# ARM part of run_qemu_tests.sh: the modules' kernel in qemu-system-arm,
# with the guest program cross-built for armhf. The guest writes its
# results to a virtio console (/dev/hvc0): the emulated board has only one
# serial port.

guest_settings() {
	command -v qemu-system-arm > /dev/null ||
		fail "no qemu-system-arm; install qemu-system-arm"
	cc=arm-linux-gnueabihf-gcc
	guest_out=/dev/hvc0
	preload_modules="$kmod_tree/drivers/virtio/virtio_mmio.ko $kmod_tree/drivers/char/virtio_console.ko"
}

# no program beyond the guest test program
guest_extra_builds() {
	:
}

arch_qemu() {
	timeout "$boot_timeout" qemu-system-arm -M virt,highmem=off \
		-cpu cortex-a15 "$@" \
		-append "console=ttyAMA0 quiet panic=-1" \
		-device virtio-serial-device \
		-chardev "file,id=results,path=$(echo "$results" | sed 's/,/,,/g')" \
		-device virtconsole,chardev=results
}
