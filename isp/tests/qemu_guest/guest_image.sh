# The x86-64 QEMU guest that isp's disk tests boot (sourced, not run):
# Debian's amd64 kernel, fetched as the kernel tests fetch it, and a busybox
# initramfs with isp and mkimage (and their libraries), the kernel modules
# a test asks for, guest_start.sh and the test's /init. The sourcing script
# defines fail() and sets repo (the source tree), work (its folder, made
# anew), cache (the kernel tests' folder of fetched amd64 packages) and
# boot_timeout (seconds).

kernel_src=$repo/kernel
guest_files=$repo/isp/tests/qemu_guest
PATH=$PATH:/sbin:/usr/sbin
. "$kernel_src/debian_kernel.sh"
. "$kernel_src/arch_x86_64.sh"
. "$kernel_src/tests/qemu_x86_64.sh"

# Fetches the kernel and starts the initramfs in $root with isp, mkimage,
# busybox and the guest's start-up helpers.
guest_prepare() {  # isp
	rm -rf "$work"
	root=$work/root
	mkdir -p "$root/bin" "$root/modules"
	arch_prepare
	copy_with_libraries "$1" isp
	copy_with_libraries "$(command -v mkimage)" mkimage
	cp "$busybox" "$root/bin/busybox"
	cp "$guest_files/guest_start.sh" "$root/guest_start.sh"
	load_order=""
}

# Copies a dynamically linked program (as bin/$2) and the libraries it
# loads into the initramfs, at the paths the loader looks for them.
copy_with_libraries() {
	cp "$1" "$root/bin/$2"
	for lib in $(ldd "$1" | awk '/=> \// { print $3 } /^\t\/lib/ { print $1 }'); do
		mkdir -p "$root$(dirname "$lib")"
		cp -L "$lib" "$root$lib"
	done
}

# The fetched kernel's file of module $1, empty when it has none.
find_module() {
	find "$kmod_tree" -name "$1.ko" | head -n 1
}

# Puts module $1 into the initramfs after those it depends on (their names
# from modinfo, as the fetched tree has no modules.dep); load_order lists
# them in the order guest_start.sh loads them.
add_module() {
	case " $load_order " in *" $1 "*) return ;; esac
	ko=$(find_module "$1")
	[ -n "$ko" ] || fail "no module $1 in $kmod_tree"
	for dep in $(modinfo -F depends "$ko" | tr ',' ' '); do
		add_module "$dep"
	done
	# the variables are global: found again after the dependencies
	cp "$(find_module "$1")" "$root/modules/"
	load_order="$load_order $1"
}

# Packs the initramfs with $1 as /init; the test's own settings are in
# $root/guest.env already.
guest_pack() {  # init script
	printf 'modules="%s"\n' "$load_order" >> "$root/guest.env"
	cp "$1" "$root/init"
	chmod 755 "$root/init"
	(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/initramfs.cpio"
}

# Boots the guest with the given QEMU options (its disks) and waits for it
# to end; the console goes to $console, the guest's result lines to
# $results and, without carriage returns, to $results.txt, shown here.
guest_boot() {  # qemu options...
	console=$work/console.log
	results=$work/results.log
	status=0
	arch_qemu -kernel "$kimage" -initrd "$work/initramfs.cpio" -m 512 -smp 1 \
		-accel tcg -nographic -no-reboot -monitor none -nic none \
		"$@" -serial "file:$console" || status=$?
	tr -d '\r' < "$results" > "$results.txt"
	cat "$results.txt"
	[ "$status" -ne 124 ] || { cat "$console"; fail "timed out after ${boot_timeout}s"; }
	[ "$status" -eq 0 ] || { cat "$console"; fail "qemu exited with $status"; }
}
