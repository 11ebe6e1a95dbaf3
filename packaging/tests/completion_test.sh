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
check() {
    local expected=$1
    shift
    COMP_WORDS=(isp "$@")
    COMP_CWORD=$#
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
check '' extract4update 0011
check "$all_entries" extract4update aes_none ''
check "$all_entries" extract4update aes_none ISPBOOOT.BIN ''
check "$folders" extract4tftpupdate aes_none ISPBOOOT.BIN ''
check '' extract4update aes_none ISPBOOOT.BIN ISP_UPDT.BIN ''
# info FILE [--json] [--nand|--emmc ...], verify FILE [--nand|--emmc ...], help
check "$all_entries" info ''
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
check '--pass-file=' extract4tftpupdate --pass-f
check '' extract4update aes_none ISPBOOOT.BIN -
check '--emmc|--help|--json|--nand' info --
check '--emmc|--help|--nand' verify -
check '--emmc|--nand' verify ISPBOOOT.BIN --

# Every sub-command "isp help" lists (lines "  NAME ARGUMENTS..."), no more.
if [ -n "$isp" ]; then
    listed=$("$isp" help | sed -n 's/^  \([a-z0-9_]\{1,\}\).*/\1/p' | LC_ALL=C sort | paste -sd'|')
    [ -n "$listed" ] || { echo "FAIL: no sub-command in the output of $isp help"; exit 1; }
    check "$listed" ''
fi

[ "$failures" -eq 0 ] || exit 1
echo "completion of isp: all cases hold"
