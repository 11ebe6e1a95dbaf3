# Runs scripts on the stock loader: U-Boot for QEMU's "virt" board from
# Debian's u-boot-qemu package, fetched into a cache folder, never
# installed. Sourced by the tests that use it; they define fail() and set
# src (the project's source tree).

# Sets stock_loader to the loader's image in CACHE ($1), fetched there when
# it isn't yet; returns 1 when it can't be had (the fetch says why above).
fetch_stock_loader() {
	sh "$src/scripts/fetch-armhf.sh" -a amd64 "$1" u-boot-qemu || return 1
	stock_loader=$1/root/usr/lib/u-boot/qemu_arm/u-boot.bin
	[ -f "$stock_loader" ] || { echo "u-boot-qemu holds no $stock_loader" >&2; return 1; }
}

# Makes an ext2 disk WORK/disk.img of the folder WORK/disk, boots the stock
# loader on it, stops its autoboot at a key (its console is read from a
# FIFO) and has it load and source driver.scr from the disk. Returns when
# QEMU ends, which the driver's last line ("poweroff") does, or after
# SECONDS; the console is in WORK/console.log, and anything but a clean end
# fails the test.
run_driver_on_stock_loader() {  # WORK SECONDS
	mke2fs -q -t ext2 -d "$1/disk" "$1/disk.img" 8M > /dev/null || fail "mke2fs failed"
	stock_console=$1/console.log
	mkfifo "$1/console.in"
	timeout "$2" qemu-system-arm -M virt -m 256 -nographic -no-reboot -nic none \
		-bios "$stock_loader" \
		-drive if=none,file="$1/disk.img",format=raw,id=disk \
		-device virtio-blk-device,drive=disk \
		< "$1/console.in" > "$stock_console" 2>&1 &
	stock_qemu=$!
	# A test that stops early takes its QEMU with it.
	trap 'kill $stock_qemu 2>/dev/null || true' EXIT
	exec 3> "$1/console.in"
	waited=0
	until grep -q 'Hit any key to stop autoboot' "$stock_console"; do
		kill -0 $stock_qemu 2>/dev/null ||
			{ cat "$stock_console"; fail "QEMU ended before the loader's prompt"; }
		[ $waited -lt 600 ] || fail "no autoboot prompt within 60 s"
		sleep 0.1
		waited=$((waited + 1))
	done
	printf '\n' >&3
	sleep 0.5
	printf 'load virtio 0 ${scriptaddr} driver.scr; source ${scriptaddr}\n' >&3
	status=0
	wait $stock_qemu || status=$?
	exec 3>&-
	trap - EXIT
	[ $status -eq 0 ] ||
		{ tail -n 40 "$stock_console"; fail "QEMU ended with status $status (124: timed out)"; }
}
