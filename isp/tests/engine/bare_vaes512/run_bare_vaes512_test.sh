#!/bin/sh
# The vaes-512 cipher engine on a CPU that has AVX-512 and VAES, which
# neither this machine nor QEMU's emulation may offer: the engine and
# cipher_check.cpp are built into a small program without an operating
# system, booted from a disk image in the Bochs emulator with its "tigerlake"
# CPU. The program compares the engine with the AES-NI engine (which the
# host's tests check against OpenSSL) and writes its results to the first
# serial port. Bochs and its libraries are fetched into the work folder,
# never installed; Bochs's terminal display runs on a pseudo-terminal made
# by script(1).
#
# Usage: run_bare_vaes512_test.sh WORKDIR
# BARE_VAES512_TIMEOUT (default 1500) bounds the emulation in seconds.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../../.." && pwd)
work=${1:?usage: run_bare_vaes512_test.sh WORKDIR}
timeout=${BARE_VAES512_TIMEOUT:-1500}

fail() {
	echo "isp_cipher_engine_vaes512_emulated: $*" >&2
	exit 1
}

mkdir -p "$work"
work=$(cd "$work" && pwd)
# Bochs, its BIOS images and its terminal display, and the libraries that
# it loads (its debugger is linked with GTK) and that a build machine set
# up by scripts/install-deps.sh lacks.
bochs_packages="bochs bochsbios vgabios bochs-term libltdl7 libsamplerate0
libgtk-3-0 libgdk-pixbuf-2.0-0 libatk1.0-0 libatk-bridge2.0-0 libatspi2.0-0
libcairo2 libcairo-gobject2 libpango-1.0-0 libpangocairo-1.0-0 libpangoft2-1.0-0
libfribidi0 libthai0 libdatrie1 libxcomposite1 libxcursor1 libxdamage1 libxi6
libxinerama1 libxrandr2"
# shellcheck disable=SC2086 # a list of package names
sh "$repo/scripts/fetch-armhf.sh" -a amd64 "$work/bochs" $bochs_packages ||
	fail "fetching Bochs failed"
bochs_root=$work/bochs/root
missing=$(LD_LIBRARY_PATH=$bochs_root/usr/lib/x86_64-linux-gnu ldd "$bochs_root/usr/bin/bochs-bin" |
	grep 'not found' || :)
[ -z "$missing" ] || fail "Bochs lacks libraries; add their packages to bochs_packages:
$missing"
build=$work/build
rm -rf "$build"
mkdir -p "$build"

# The program: the engines' sources and the check, for a machine with
# nothing under them, at 0x10000 (program.ld).
flags="-O2 -std=c++17 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
-fno-pie -mno-red-zone -fno-stack-protector -fno-asynchronous-unwind-tables
-fcf-protection=none -Wall -Wextra -Werror -I$repo/isp"
objects=""
for source in "$repo/isp/engine/aes_table.cpp" "$repo/isp/engine/aes_ni.cpp" \
	"$repo/isp/engine/aes_staggered.cpp" \
	"$repo/isp/engine/aes_vaes.cpp" "$here/cipher_check.cpp"; do
	object=$build/$(basename "$source" .cpp).o
	# shellcheck disable=SC2086 # a list of flags
	g++ $flags -c "$source" -o "$object" || fail "building $source failed"
	objects="$objects $object"
done
gcc -c "$here/entry.S" -o "$build/entry.o" || fail "assembling entry.S failed"
# shellcheck disable=SC2086 # a list of objects
ld -nostdlib -static -z noexecstack --no-warn-rwx-segments -T "$here/program.ld" \
	"$build/entry.o" $objects "$(gcc -print-libgcc-file-name)" -o "$build/program.elf" ||
	fail "linking the program failed"
objcopy -O binary "$build/program.elf" "$build/program.bin"

# The disk: the boot sector, then the program from the second sector, in
# whole cylinders of 16 heads and 63 sectors.
size=$(stat -c %s "$build/program.bin")
sectors=$(( ((size + 511) / 512 + 63) / 64 * 64 ))
[ "$sectors" -le 384 ] || fail "the program ($size bytes) reaches the page tables at 0x70000"
if ! gcc -c -DPROGRAM_SECTORS="$sectors" "$here/boot_sector.S" -o "$build/boot.o" ||
	! ld -nostdlib -static -Ttext 0x7c00 --oformat binary "$build/boot.o" -o "$build/boot.bin"; then
	fail "building the boot sector failed"
fi
cylinders=$(( (1 + sectors + 1007) / 1008 ))
disk=$build/disk.img
dd if=/dev/zero of="$disk" bs=512 count=$((cylinders * 1008)) status=none
dd if="$build/boot.bin" of="$disk" conv=notrunc status=none
dd if="$build/program.bin" of="$disk" bs=512 seek=1 conv=notrunc status=none

# Bochs runs in the build folder and is given every file, its own program
# and its plugins' folder by a short name there: it keeps such names in
# fixed-size buffers.
results=$build/serial.txt
ln -s "$bochs_root/usr/bin/bochs-bin" "$build/bochs-bin"
ln -s "$bochs_root/usr/lib/x86_64-linux-gnu/bochs/plugins" "$build/plugins"
ln -s "$bochs_root/usr/share/bochs/BIOS-bochs-latest" "$build/bios.bin"
ln -s "$bochs_root/usr/share/bochs/VGABIOS-lgpl-latest" "$build/vgabios.bin"
cat > "$build/bochsrc" <<EOF
cpu: model=tigerlake
megs: 256
romimage: file=bios.bin
vgaromimage: file=vgabios.bin
display_library: term
ata0-master: type=disk, path=disk.img, mode=flat, cylinders=$cylinders, heads=16, spt=63
boot: disk
com1: enabled=1, mode=file, dev=serial.txt
log: bochs.log
panic: action=fatal
error: action=report
info: action=ignore
EOF
# Bochs starts in its debugger: go on, and quit when the program ends.
printf 'c\nq\n' > "$build/commands"
status=0
(cd "$build" &&
	LTDL_LIBRARY_PATH=plugins LD_LIBRARY_PATH=$bochs_root/usr/lib/x86_64-linux-gnu TERM=dumb \
	timeout "$timeout" script -qec "./bochs-bin -q -f bochsrc -rc commands" \
	/dev/null < /dev/null > bochs.out 2>&1) || status=$?
show_logs() {
	tail -n 20 "$build/bochs.out" "$build/bochs.log" 2> /dev/null || :
}
[ -f "$results" ] || { show_logs; fail "the program wrote nothing (Bochs: $status)"; }
cat "$results"
[ "$status" -ne 124 ] || fail "the emulation did not end within ${timeout}s"
grep -q 'Shutdown port: shutdown requested' "$build/bochs.log" ||
	{ show_logs; fail "the program did not run to its end"; }
grep -q '^RESULT PASS$' "$results" || fail "the vaes-512 engine differs from the AES-NI engine"
grep -q '^PASS encrypt segments in place 49285120$' "$results" ||
	fail "the largest case did not run"
