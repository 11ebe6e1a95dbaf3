# x86-64 part of run_qemu_tests.sh: the modules' kernel in
# qemu-system-x86_64. The guest writes its results to the second serial
# port.

guest_settings() {
	cc=gcc
	guest_out=/dev/ttyS1
	preload_modules=""
}

# The 32-bit client of the compat case (guest32/): freestanding with raw
# system calls, since no 32-bit C library is installed. The x86 kernel
# headers of the host serve i386 as well.
guest_extra_builds() {
	gcc -m32 -static -nostdlib -ffreestanding -fno-pie -no-pie \
		-fno-stack-protector -fno-asynchronous-unwind-tables \
		-O2 -Wall -Wextra -Werror -I"$kernel_src/tallis" \
		-isystem "/usr/include/$(gcc -print-multiarch)" \
		-o "$work/root/iacp-client32" "$here/guest32/iacp_client32.c" ||
		fail "building the 32-bit client failed"
}

arch_qemu() {
	timeout "$boot_timeout" qemu-system-x86_64 "$@" \
		-append "console=ttyS0 quiet panic=-1" \
		-serial "file:$results"
}
