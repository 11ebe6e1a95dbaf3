#!/bin/sh
# Demonstrates the image tool on a built-in example: packs an ISP image from
# boot loaders and partition files, unpacks it, rebuilds it with the
# generated isp.sh and shows that both images hold the same partition table
# and the same partition data.  Then the boot-loader model ispsim programs a
# NAND unit with factory bad blocks and an eMMC unit from the image, and
# applies an encrypted update package to each.
#
# ./demo.sh --unit instead runs the unit twin on eMMC: the unit's image made
# from the build, flashed, booted in QEMU (the guest's console is shown),
# its update to v2 cut off by a power cut (the unit refuses the damaged
# root), repeated and booted again (several minutes).
set -eu
cd "$(dirname "$0")"
root=$(pwd)

started=$(date +%s)
step() {
	echo "== $* [$(($(date +%s) - started)) s]"
}

if [ "${1:-}" = --unit ]; then
	step "installing what the unit twin needs (scripts/install-deps.sh)"
	./scripts/install-deps.sh all
else
	step "installing what the demo needs (scripts/install-deps.sh demo)"
	./scripts/install-deps.sh demo
fi
# A new build folder gets isp and ispsim alone, which need neither
# GoogleTest nor Qt, as a release build (without debug information it
# compiles in half the time); one configured before (by ./test.sh, say) is
# kept as it is.
if [ -f build/CMakeCache.txt ]; then
	step "configuring build/"
	cmake -S . -B build > build/configure.log 2>&1 || { cat build/configure.log; exit 1; }
else
	step "configuring build/ for the host tools only"
	mkdir -p build
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DHEADUNIT_HOST_TOOLS_ONLY=ON \
		> build/configure.log 2>&1 || { cat build/configure.log; exit 1; }
fi
step "building isp and ispsim"
cmake --build build --target isp ispsim -j"$(nproc)"
isp="$root/build/isp/isp"
ispsim="$root/build/ispsim/ispsim"

if [ "${1:-}" = --unit ]; then
	step "building the unit's armhf user space"
	sh "$root/unit/build_user_space.sh" "$root/build/armhf"
	step "the unit twin"
	UNIT_TWIN_SHOW=1 exec sh "$root/unit/tests/run_unit_twin.sh" emmc "$root/build/unit/demo-emmc" \
		"$root/build/unit/armhf-cache" "$root/build/armhf" "$isp" "$ispsim"
fi

work=$(mktemp -d /tmp/isp_demo.XXXXXX)
step "the example set in $work"
cd "$work"
# The packer pads its inputs in place, so the example lives in "input".
mkdir input
cd input
head -c 40000 /dev/urandom > xboot
head -c 600000 /dev/urandom > uboot
# The boot area of the unit's flash: copies of the loaders.
cp xboot xboot1
cp uboot uboot1
cp uboot uboot2
head -c 1500 /dev/urandom > runtime_cfg
head -c 120000 /dev/urandom > isp_logo
printf 'demo version 1.0\n' > version_info
head -c 1800000 /dev/urandom > kernel
head -c 3500000 /dev/urandom > rootfs
head -c 200000 /dev/urandom > data
ls -l

echo
echo "== Packing ISPBOOOT.BIN"
"$isp" pack_image ISPBOOOT.BIN xboot uboot \
	xboot1 0x10000 \
	uboot1 0x100000 \
	uboot2 0x100000 \
	runtime_cfg 0x100000 \
	isp_logo 0x200000 \
	version_info 0x1000 \
	kernel 0x400000 \
	rootfs 0x800000 \
	data 0x100000

echo
echo "== Unpacking into $work/unpacked"
cd "$work"
"$isp" unpack_image input/ISPBOOOT.BIN unpacked
echo
echo "== The generated repack script"
cat unpacked/isp.sh

echo "== Rebuilding with isp.sh (it calls ../isp)"
ln -s "$isp" isp
(cd unpacked && ./isp.sh > rebuild.log) || { cat unpacked/rebuild.log; exit 1; }
echo "rebuilt: unpacked/ISPBOOOT.BIN"

# 32-bit little-endian number at a byte offset of a file.
word() {
	od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '
}

echo
echo "== Comparing the original and the rebuilt image"
printf '%-16s %10s %10s %10s %s\n' partition offset size part_size digest
data_end=$((0x104000))
i=0
while [ $i -lt 111 ]; do
	entry=$((0x100880 + 128 * i))
	offset=$(word input/ISPBOOOT.BIN $((entry + 68)))
	[ "$offset" -eq 0 ] && break
	size=$(word input/ISPBOOOT.BIN $((entry + 72)))
	part_size=$(word input/ISPBOOOT.BIN $((entry + 80)))
	name=$(dd if=input/ISPBOOOT.BIN bs=1 skip=$entry count=32 2>/dev/null | tr -d '\000')
	digest=$(dd if=input/ISPBOOOT.BIN bs=1 skip=$((entry + 32)) count=32 2>/dev/null)
	printf '%-16s 0x%08x 0x%08x 0x%08x %s\n' "$name" "$offset" "$size" "$part_size" "$digest"
	data_end=$((offset + size))
	i=$((i + 1))
done

cmp -n $((0x100000)) input/ISPBOOOT.BIN unpacked/ISPBOOOT.BIN
echo "xboot and uboot areas (0x0 to 0x100000): identical"
cmp -i $((0x100820)) -n $((0x104000 - 0x100820)) input/ISPBOOOT.BIN unpacked/ISPBOOOT.BIN
echo "header flags and partition table (0x100820 to 0x104000): identical"
cmp -i $((0x104000)) -n $((data_end - 0x104000)) input/ISPBOOOT.BIN unpacked/ISPBOOOT.BIN
printf 'partition data (0x104000 to 0x%x): identical\n' $data_end
echo "Round trip done"

partitions="xboot1 uboot1 uboot2 runtime_cfg isp_logo version_info kernel rootfs data"

# MD5 of what a unit holds for each partition (entry 0 on eMMC lives in
# boot partition 1), one "name digest" a line.
unit_digests() {
	for p in $partitions; do
		area=$p
		[ "$2" = emmc ] && [ "$p" = xboot1 ] && area=boot1
		"$ispsim" --state "$1" read "$area" "$work/read.tmp"
		echo "$p $(md5sum < "$work/read.tmp" | cut -c1-32)"
	done
	rm -f "$work/read.tmp"
}

# The console of a run, cut down to what it programs, verifies and shows
# of its progress.
show_run() {
	grep -E '^(progress:|ispsim:|echo programming|echo verifying|Skipping bad)|Done|md5sum: Error|ERROR' \
		| grep -v '^echo' || true
}

echo
echo "== Flashing the image on modelled units (ispsim)"
mkdir -p "$work/fat"
cp input/ISPBOOOT.BIN "$work/fat/"
cd "$work"
"$ispsim" --state nand_unit init --medium nand --nand-size 0x8000000 --bad-blocks 2,13,40
"$ispsim" --state nand_unit isp --storage fat 2>&1 | show_run
echo "saved on the NAND unit:"
"$ispsim" --state nand_unit env | grep -E '^(part_sizes|mtdparts)='
echo
"$ispsim" --state emmc_unit init --medium emmc --emmc-size 0x4000000
"$ispsim" --state emmc_unit isp --storage fat 2>&1 | show_run
echo "GPT of the eMMC unit:"
sfdisk --dump emmc_unit/emmc_user.bin | grep name=

echo
echo "== An encrypted update of the kernel (pass phrase) for both units"
cp -r input v2
head -c 1800000 /dev/urandom > v2/kernel
(cd v2 && "$isp" pack_image ISPBOOOT.BIN xboot uboot xboot1 0x10000 uboot1 0x100000 \
	uboot2 0x100000 runtime_cfg 0x100000 isp_logo 0x200000 version_info 0x1000 \
	kernel 0x400000 rootfs 0x800000 data 0x100000 > pack.log)
"$isp" extract4update "demo pass phrase" v2/ISPBOOOT.BIN fat/UPDATE.BIN kernel > /dev/null
for medium in nand emmc; do
	unit_digests ${medium}_unit $medium > before.txt
	echo "-- $medium unit"
	"$ispsim" --state ${medium}_unit update --storage fat --file UPDATE.BIN 2>&1 | show_run
	unit_digests ${medium}_unit $medium > after.txt
	paste -d' ' before.txt after.txt | while read -r name old _ new; do
		if [ "$old" = "$new" ]; then state=unchanged; else state=CHANGED; fi
		printf '  %-14s %s\n' "$name" "$state"
	done
done

echo
echo "Done; the files stay in $work"
