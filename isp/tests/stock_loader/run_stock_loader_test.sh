#!/bin/sh
# Every script that isp writes, parsed and run by a stock, generic boot
# loader: U-Boot for QEMU's "virt" board from Debian's u-boot-qemu package,
# fetched into CACHE (never installed). The generic loader lacks the unit's
# own commands and media, so each script is first made "parse only"
# (to_parse_only.awk: such commands become echoes of the same words) and
# given a last line that echoes a marker. The scripts lie on a small ext2
# disk; a driver script loads each with "load virtio 0 ${scriptaddr} FILE"
# and runs it with "source ${scriptaddr}".
#
# Fails when any script shows a "syntax error" or an unknown command, or
# does not reach its marker; and when a deliberately broken script (the
# NAND script without its last "fi") is not caught, or a branch line of 17
# words goes unseen.
#
# The lines of a branch that a run does not take (an error path) are run
# too: every echo and setenv inside an if block of each script, once each,
# as a script of its own ("NAME_branches"), which must also print no
# command's usage (a command of more than 16 words gets its usage instead).
#
# Usage: run_stock_loader_test.sh WORK CACHE ISP SOURCE_DIR
#   WORK        scratch folder (replaced)
#   CACHE       folder for the fetched package (kept between runs)
#   ISP         the built isp
#   SOURCE_DIR  the project's source tree (for scripts/fetch-armhf.sh)
set -eu

[ $# -eq 4 ] || { echo "usage: $0 WORK CACHE ISP SOURCE_DIR" >&2; exit 2; }
work=$(mkdir -p "$1" && cd "$1" && pwd)
cache=$(mkdir -p "$2" && cd "$2" && pwd)
isp=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
src=$(cd "$4" && pwd)
here=$src/isp/tests/stock_loader

fail() {
	echo "stock loader test: $*" >&2
	exit 1
}

rm -rf "$work"
mkdir -p "$work/pack" "$work/text" "$work/disk"

. "$here/stock_loader.sh"
fetch_stock_loader "$cache" ||
	fail "cannot fetch u-boot-qemu (output above); check the network"

# A small image with data past one 2 MiB chunk, and the packages made
# from it: plain, encrypted and for TFTP.
cd "$work/pack"
head -c 4000 /dev/urandom > xboot
head -c 9000 /dev/urandom > uboot
head -c 3000 /dev/urandom > xboot1
head -c 5000 /dev/urandom > uboot1
cp uboot1 uboot2
head -c 300000 /dev/urandom > kernel
head -c 2500000 /dev/urandom > rootfs
run_isp() {
	"$isp" "$@" > "$work/isp.log" 2>&1 || { cat "$work/isp.log"; fail "isp $1 failed"; }
}
run_isp pack_image ISPBOOOT.BIN xboot uboot xboot1 64K uboot1 1M uboot2 1M \
	kernel 4M rootfs 8M
run_isp extract4update aes_none ISPBOOOT.BIN ISP_UPDT.BIN kernel rootfs
run_isp extract4update 00112233445566778899aabbccddeeff ISPBOOOT.BIN ENC_UPDT.BIN kernel rootfs
run_isp extract4tftpupdate aes_none ISPBOOOT.BIN tftp kernel rootfs

# The text of a script as "isp info" shows it: SECTION is "init script"
# or "main script"; its lines are indented by six spaces.
info_text() {
	"$isp" info "$1" 2>/dev/null | awk -v section="$2:" '
		$0 == section { inside = 1; next }
		/^[^ ]/ { inside = 0; text = 0 }
		inside && $0 == "  text:" { text = 1; next }
		text && /^      / { print substr($0, 7); next }
		text { text = 0 }'
}

# The text of the flash script image that "isp info" lists under
# SECTION ("nand script", "emmc script"): a legacy script image (64-byte
# header, data size at byte 12) whose data are one length word, a zero
# word and the text.
flash_script_text() {
	offset=$("$isp" info ISPBOOOT.BIN 2>/dev/null | awk -v section="$1:" '
		$0 == section { inside = 1; next }
		/^[^ ]/ { inside = 0 }
		inside && $1 == "offset:" { print $2; exit }')
	[ -n "$offset" ] || fail "isp info lists no $1"
	offset=$(printf '%d' "$offset")
	size=$(od -An -tu1 -j $((offset + 12)) -N4 ISPBOOOT.BIN |
		awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }')
	tail -c +$((offset + 64 + 8 + 1)) ISPBOOOT.BIN | head -c $((size - 8)) | tr -d '\000'
}

scripts="init_isp nand emmc init_update main_update init_update_encrypted
main_update_encrypted main_update_tftp"
info_text ISPBOOOT.BIN "init script" > "$work/text/init_isp"
flash_script_text "nand script" > "$work/text/nand"
flash_script_text "emmc script" > "$work/text/emmc"
info_text ISP_UPDT.BIN "init script" > "$work/text/init_update"
info_text ISP_UPDT.BIN "main script" > "$work/text/main_update"
info_text ENC_UPDT.BIN "init script" > "$work/text/init_update_encrypted"
info_text ENC_UPDT.BIN "main script" > "$work/text/main_update_encrypted"
info_text tftp "main script" > "$work/text/main_update_tftp"
for name in $scripts; do
	[ "$(grep -c . "$work/text/$name")" -gt 5 ] || fail "no script text found for $name"
done

# Every echo and setenv line inside an if block, whichever branch it is in.
for name in $scripts; do
	awk '
		/^[ \t]*if[ \t]/ { if ($0 !~ /(^|[ \t;])fi[ \t]*$/) depth++; next }
		/^[ \t]*fi([ \t;]|$)/ { depth--; next }
		depth > 0 && /^[ \t]*(echo|setenv)([ \t]|$)/ { sub(/^[ \t]+/, ""); print }' \
		"$work/text/$name" > "$work/text/${name}_branches"
done
branch_scripts=$(for name in $scripts; do echo "${name}_branches"; done)
# The negative case of the branches: an echo of 17 words.
echo "echo long: Error! 1 2 3 4 5 6 7 8 9 10 11 12 13 14" > "$work/text/long_branch"

# The negative case: the NAND script with its last "fi" left out.
awk -v last="$(grep -n '^fi' "$work/text/nand" | tail -n 1 | cut -d: -f1)" \
	'NR != last' "$work/text/nand" > "$work/text/broken_if"

marker() {
	echo "stock-loader: $1 ran to its last line"
}
for name in $scripts $branch_scripts broken_if long_branch; do
	awk -v marker="$(marker "$name")" -f "$here/to_parse_only.awk" "$work/text/$name" \
		> "$work/text/$name.parse"
	mkimage -A arm -O linux -T script -C none -a 0 -e 0 -n "$name" \
		-d "$work/text/$name.parse" "$work/disk/$name.scr" > /dev/null ||
		fail "mkimage failed for $name"
done

# The driver: before each script, the variables that the unit's loader
# sets before it runs one, and those that its own commands (echoed here)
# would leave, so that every setexpr has its operands; then the script,
# between two markers.
{
	echo "echo stock-loader: driver started"
	for name in $scripts $branch_scripts broken_if long_branch; do
		cat <<-EOF
		setenv isp_if usb; setenv isp_dev 0; setenv isp_ram_addr 0x41000000
		setenv isp_main_storage nand; setenv isp_image_header_offset 0x0
		setenv isp_update_file_name /ISP_UPDT.BIN; setenv serverip 127.0.0.1
		setenv isp_key_addr0 0x40f00000; setenv isp_key_addr1 0x40f00004
		setenv isp_key_addr2 0x40f00008; setenv isp_key_addr3 0x40f0000c
		setenv nand_erasesize 20000; setenv isp_addr_next 20000
		setenv isp_find_area_start 100000; setenv isp_find_area_new_size 400000
		setenv isp_find_area_end 500000; setenv isp_emmc_blk 800
		setenv isp_addr_nand_write_next 300000; setenv isp_addr_nand_read_next 300000
		echo stock-loader: begin $name
		load virtio 0 \${scriptaddr} $name.scr
		source \${scriptaddr}
		echo stock-loader: end $name
		EOF
	done
	echo "echo stock-loader: driver done"
	echo "poweroff"
} > "$work/driver.txt"
mkimage -A arm -O linux -T script -C none -a 0 -e 0 -n driver -d "$work/driver.txt" \
	"$work/disk/driver.scr" > /dev/null || fail "mkimage failed for the driver"
run_driver_on_stock_loader "$work" 240
console=$stock_console
grep -q 'stock-loader: driver done' "$console" || { cat "$console"; fail "the driver did not finish"; }

# The console between one script's begin and end markers.
section() {
	awk -v begin="stock-loader: begin $1" -v end="stock-loader: end $1" '
		index($0, begin) == 1 { inside = 1; next }
		index($0, end) == 1 { inside = 0 }
		inside' "$console" | tr -d '\r'
}
problems=0
for name in $scripts $branch_scripts; do
	out=$(section "$name")
	case $name in
	*_branches) refused='syntax error|Unknown command|^Usage:' ;;
	*) refused='syntax error|Unknown command' ;;
	esac
	bad=$(printf '%s\n' "$out" | grep -E "$refused" || true)
	if [ -n "$bad" ]; then
		echo "FAIL: $name: $bad"
		problems=$((problems + 1))
	elif ! printf '%s\n' "$out" | grep -qxF "$(marker "$name")"; then
		echo "FAIL: $name: its last line did not run; the console shows:"
		printf '%s\n' "$out" | tail -n 15
		problems=$((problems + 1))
	else
		echo "ok: $name: parsed and ran to its last line ($(grep -c . "$work/text/$name") lines)"
	fi
done
if section broken_if | grep -qxF "$(marker broken_if)"; then
	echo "FAIL: the NAND script without its last \"fi\" ran to its end: an unclosed if goes unseen"
	problems=$((problems + 1))
else
	echo "ok: the NAND script without its last \"fi\" is caught ($(section broken_if |
		grep -c 'syntax error' || true) syntax error line(s))"
fi
if section long_branch | grep -q '^Usage:'; then
	echo "ok: an echo of 17 words on an error path is caught (the stock loader prints its usage)"
else
	echo "FAIL: an echo of 17 words printed no usage: the word limit goes unseen"
	problems=$((problems + 1))
fi
[ $problems -eq 0 ] || fail "$problems problem(s); the whole console is $console"
echo "stock loader test: all scripts parse"
