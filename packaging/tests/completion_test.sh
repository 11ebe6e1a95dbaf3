#!/bin/bash
# Sources isp's bash completion and calls its function as bash would, with
# COMP_WORDS and COMP_CWORD, in a folder that holds two files (one name with
# a space) and two folders; compares the candidates with the expected ones.
# With the isp program as second argument it also checks that the
# sub-commands offered are those "isp help" lists.
# Usage: completion_test.sh COMPLETION_FILE [ISP]
set -u
completion=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
isp=
[ -z "${2:-}" ] || isp=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
touch ISPBOOOT.BIN 'my image.bin'
mkdir out sdcard

# shellcheck source=/dev/null
. "$completion"
complete -p isp | grep -q -- '-F _isp' || { echo "FAIL: sourcing does not register _isp for isp"; exit 1; }

failures=0
# check "EXPECTED, |-separated and sorted" WORD...: the last word is the
# one being completed.
# Bash splits a word at "=" as it does (COMP_WORDBREAKS): "--pass-file=k"
# reaches the completion as "--pass-file", "=", "k".
check() {
	local expected=$1 arg rest
	shift
	COMP_WORDS=(isp)
	for arg in "$@"; do
		rest=$arg
		while [[ $rest == *=* ]]; do
			[ -z "${rest%%=*}" ] || COMP_WORDS+=("${rest%%=*}")
			COMP_WORDS+=("=")
			rest=${rest#*=}
		done
		if [ -n "$rest" ] || [[ $arg != *=* ]]; then
			COMP_WORDS+=("$rest")
		fi
	done
	COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
	COMP_LINE="isp $*"
	COMP_POINT=${#COMP_LINE}
	COMPREPLY=()
	_isp isp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
	local got
	got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort | paste -sd'|')
	if [ "$got" != "$expected" ]; then
		echo "FAIL: isp $* <TAB>: got [$got], expected [$expected]"
		failures=$((failures + 1))
	fi
}

all_entries='ISPBOOOT.BIN|my image.bin|out|sdcard'
folders='out|sdcard'

# Sub-commands, and the options when the word starts with "-".
check 'extract4tftpupdate|extract4update|gen_files_for_boot_from_storage|help|info|pack_image|unpack_image|verify' ''
check 'extract4tftpupdate|extract4update' ex
check 'pack_image' pa
check '--help|--version|-h' -
check '--version' --v
check '' nothing_like_this
# pack_image OUTPUT XBOOT UBOOT [PARTITION_FILE PART_SIZE]...
check 'ISPBOOOT.BIN' pack_image I
check "$all_entries" pack_image ISPBOOOT.BIN x ''
check '' pack_image ISPBOOOT.BIN x u p1 ''
check 'my image.bin' pack_image ISPBOOOT.BIN x u p1 0x10000 m
check '' pack_image ISPBOOOT.BIN x u p1 0x10000 p2 0x
# IMAGE OUTPUT_FOLDER
check "$all_entries" unpack_image ''
check "$folders" unpack_image ISPBOOOT.BIN ''
check 'sdcard' gen_files_for_boot_from_storage ISPBOOOT.BIN s
check '' unpack_image ISPBOOOT.BIN out ''
# MODE IMAGE UPDATE_FILE|OUTPUT_FOLDER [PARTITION]...
check 'aes_none|aes_random' extract4update a
check 'aes_none' extract4tftpupdate a
check '' extract4update 0011
check "$all_entries" extract4update aes_none ''
check "$all_entries" extract4update aes_none ISPBOOOT.BIN ''
check "$folders" extract4tftpupdate aes_none ISPBOOOT.BIN ''
check '' extract4update aes_none ISPBOOOT.BIN ISP_UPDT.BIN ''
# After --pass-file=FILE or --pass-env=NAME, the image and the update file;
# the value of --pass-file= is a file, that of --pass-env= a variable.
check "$all_entries" extract4update --pass-file=ISPBOOOT.BIN ''
check "$all_entries" extract4update --pass-file=key.txt ISPBOOOT.BIN ''
check "$folders" extract4tftpupdate --pass-env=HOME ISPBOOOT.BIN ''
check 'my image.bin' extract4update --pass-file=key.txt m
check 'ISPBOOOT.BIN' extract4update --pass-file=IS
check "$all_entries" extract4update --pass-file=
export ISP_COMPLETION_TEST_SECRET=x
check 'ISP_COMPLETION_TEST_SECRET' extract4update --pass-env=ISP_COMPLETION_TEST_S
# info FILE [--json] [--nand|--emmc ...], in either order; verify FILE
# [--nand|--emmc ...], help
check "$all_entries" info ''
check 'ISPBOOOT.BIN' info --json IS
check "$all_entries" info --json ''
check '--json' info ISPBOOOT.BIN ''
check '' info ISPBOOOT.BIN --json ''
check '' info --json ISPBOOOT.BIN ''
check '--emmc|--json|--nand' info ISPBOOOT.BIN --
check 'out' verify o
check '' verify ISPBOOOT.BIN ''
check '' help ''
# Options of the sub-commands, for a word that starts with "-".
check '--help' pack_image -
check '--force|--help' unpack_image -
check '--force' unpack_image ISPBOOOT.BIN out -
check '--help' gen_files_for_boot_from_storage --
check '' gen_files_for_boot_from_storage ISPBOOOT.BIN --
check '--help|--pass-env=|--pass-file=' extract4update --
check '--pass-file=' extract4update --pass-f
check '' extract4tftpupdate --pass-f
check '--help' extract4tftpupdate -
check '' extract4update aes_none ISPBOOOT.BIN -
check '--emmc|--help|--json|--nand' info --
check '--emmc|--help|--nand' verify -
check '--emmc|--nand' verify ISPBOOOT.BIN --

# Partition names where an update sub-command takes them: those of the
# image's table that an update can carry (not the two first-stage loaders),
# as "isp info --json" lists them; the image's name as it is typed.
if [ -n "$isp" ]; then
	images=$(mktemp -d)
	trap 'rm -rf "$tmp" "$images"' EXIT
	mkdir "$images/with space"
	(
		cd "$images/with space" || exit 1
		head -c 3000 /dev/zero >xboot
		head -c 3000 /dev/zero >uboot
		"$isp" pack_image ISPBOOOT.BIN xboot uboot xboot1 0x10000 uboot1 0x10000 env 0x10000 \
			kernel 1M rootfs 1M >/dev/null 2>&1
	) || { echo "FAIL: pack_image of the example image"; exit 1; }
	PATH=$(dirname "$isp"):$PATH
	typed="$images/with\\ space/ISPBOOOT.BIN"
	check 'env|kernel|rootfs' extract4update aes_none "$typed" upd.bin ''
	check 'kernel' extract4update aes_none "$typed" upd.bin rootfs k
	check 'env|kernel|rootfs' extract4tftpupdate --pass-file=key.txt "'$images/with space/ISPBOOOT.BIN'" out ''
	check '' extract4update aes_none "$images/none.bin" upd.bin ''
fi

# Every sub-command "isp help" lists (lines "  NAME ARGUMENTS..."), no more.
if [ -n "$isp" ]; then
	listed=$("$isp" help | sed -n 's/^  \([a-z0-9_]\{1,\}\).*/\1/p' | LC_ALL=C sort | paste -sd'|')
	[ -n "$listed" ] || { echo "FAIL: no sub-command in the output of $isp help"; exit 1; }
	check "$listed" ''
fi

[ "$failures" -eq 0 ] || exit 1
echo "completion of isp: all cases hold"
