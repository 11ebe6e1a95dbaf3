#!/bin/sh
# Compares the man pages with the tools they describe: every sub-command
# that "isp help" lists and every option that it and each "isp SUB --help"
# name are in isp.1; every command and option of ispsim's usage is in
# ispsim.1.
# Usage: man_pages_test.sh MAN_FOLDER ISP ISPSIM
set -u
pages=$1
isp=$2
ispsim=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The page as plain text, one line per paragraph and nothing hyphenated.
render() {
	LC_ALL=C groff -man -Tascii -rLL=1000n -rHY=0 -P-cbou "$1"
}
render "$pages/isp.1" >"$tmp/isp.txt" || { echo "FAIL: isp.1 does not render"; exit 1; }
render "$pages/ispsim.1" >"$tmp/ispsim.txt" || { echo "FAIL: ispsim.1 does not render"; exit 1; }

failures=0
# expect PAGE TEXT [word]: the rendered page holds TEXT (with "word" as
# whole words: a command "tftp" is not found in "tftpx").
expect() {
	if ! grep "-qF${3:+w}" -- "$2" "$tmp/$1.txt"; then
		echo "FAIL: $1.1 does not mention \"$2\""
		failures=$((failures + 1))
	fi
}

subs=$("$isp" help 2>/dev/null | sed -n 's/^  \([a-z0-9_]\{1,\}\).*/\1/p')
[ -n "$subs" ] || { echo "FAIL: no sub-command in the output of $isp help"; exit 1; }
{
	"$isp" help
	for sub in $subs; do "$isp" "$sub" --help; done
} >"$tmp/isp_help" 2>&1
for sub in $subs; do expect isp "isp $sub" word; done
for option in $(grep -o -- '--[a-z][a-z-]*=\{0,1\}' "$tmp/isp_help" | sort -u); do
	expect isp "$option"
done

"$ispsim" --help >"$tmp/ispsim_usage" 2>&1
commands=$(sed -n 's/^ *ispsim --state DIR \([a-z]\{1,\}\).*/\1/p' "$tmp/ispsim_usage")
[ -n "$commands" ] || { echo "FAIL: no command in the usage of $ispsim"; exit 1; }
for command in $commands; do expect ispsim "ispsim --state dir $command" word; done
for option in $(grep -o -- '--[a-z][a-z-]*' "$tmp/ispsim_usage" | sort -u); do
	expect ispsim "$option"
done

[ "$failures" -eq 0 ] || exit 1
echo "isp.1 and ispsim.1 name every sub-command, command and option of the tools"
