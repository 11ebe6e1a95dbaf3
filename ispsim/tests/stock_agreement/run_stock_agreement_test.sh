#!/bin/sh
# ispsim's shell against the stock loader's, fragment by fragment: every
# fragment of corpus.txt runs on the stock loader (U-Boot for QEMU's "virt"
# board from Debian's u-boot-qemu package, fetched into CACHE, never
# installed; all fragments in one boot) and on ispsim (one update run per
# fragment). For each fragment the test compares the lines it prints, the
# status "$?" after it is sourced, and every variable it names.
#
# A fragment that differs must be listed in intended.txt with its reason;
# an unlisted difference, or a listed fragment that agrees, fails the test.
#
# Each fragment is a script image of its own, loaded and sourced by a
# driver that first clears the fragment's variables; "echo" before the
# source leaves "$?" at 0. Exits 77 (skipped) when the stock loader or QEMU
# can't be had.
#
# Usage: run_stock_agreement_test.sh WORK CACHE ISPSIM SOURCE_DIR
#   WORK        scratch folder (replaced)
#   CACHE       folder for the fetched package (kept between runs)
#   ISPSIM      the built ispsim
#   SOURCE_DIR  the project's source tree
set -eu

[ $# -eq 4 ] || { echo "usage: $0 WORK CACHE ISPSIM SOURCE_DIR" >&2; exit 2; }
work=$(mkdir -p "$1" && cd "$1" && pwd)
cache=$(mkdir -p "$2" && cd "$2" && pwd)
ispsim=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
src=$(cd "$4" && pwd)
here=$src/ispsim/tests/stock_agreement

fail() {
	echo "stock agreement test: $*" >&2
	exit 1
}
skip() {
	echo "stock agreement test: skipped: $*"
	exit 77
}

command -v qemu-system-arm > /dev/null || skip "no qemu-system-arm"
command -v mkimage > /dev/null || fail "no mkimage (u-boot-tools)"
. "$src/isp/tests/stock_loader/stock_loader.sh"
fetch_stock_loader "$cache" || skip "cannot fetch the stock loader (output above)"

rm -rf "$work"
mkdir -p "$work/frag" "$work/disk" "$work/stock" "$work/ispsim" "$work/fat"

# The corpus, one fragment per "## NAME" header: frag/N.txt, its name in
# frag/N.name and the variables it names in frag/N.vars. A name ending in
# ".crlf" gets CRLF line ends.
awk -v dir="$work/frag" '
	/^## / { n++; name = $2; print name > (dir "/" n ".name"); close(dir "/" n ".name"); next }
	n { file = dir "/" n ".txt"; printf "%s%s\n", $0, (name ~ /\.crlf$/ ? "\r" : "") > file }
	END { print n > (dir "/count") }' "$here/corpus.txt"
count=$(cat "$work/frag/count")
[ "$count" -gt 0 ] || fail "no fragments in corpus.txt"
for n in $(seq "$count"); do
	[ -f "$work/frag/$n.txt" ] || : > "$work/frag/$n.txt"
	# Named variables: set by setenv, setexpr or env set, or expanded.
	{
		grep -oE '(setenv|setexpr|env set)( -f)? +[A-Za-z_][A-Za-z0-9_]*' "$work/frag/$n.txt" |
			awk '{ print $NF }'
		grep -oE '\$\{?[A-Za-z_][A-Za-z0-9_]*' "$work/frag/$n.txt" | tr -d '${'
	} | grep -vx loadaddr | sort -u | tr '\n' ' ' > "$work/frag/$n.vars"
	mkimage -A arm -O linux -T script -C none -a 0 -e 0 -n "f$n" \
		-d "$work/frag/$n.txt" "$work/disk/f$n.scr" > /dev/null ||
		fail "mkimage failed for fragment $(cat "$work/frag/$n.name")"
done

# The driver's lines for fragment N ($1): LOAD ($2, a format taking the
# file name) loads it at ADDRESS ($3), whence it is sourced; ${loadaddr}
# is set to FREE ($4), RAM the fragments may use.
driver_lines() {
	n=$1
	vars=$(cat "$work/frag/$n.vars")
	for v in $vars; do echo "setenv $v"; done
	echo "setenv loadaddr $4"
	printf "$2\n" "f$n.scr"
	echo "echo @@begin $n"
	echo "source $3"
	echo "echo @@end $n \$?"
	for v in $vars; do echo "printenv $v"; done
	echo "echo @@vars $n"
}

# The stock loader: one boot, a driver script sourcing every fragment in
# turn; the fragments are loaded away from the driver's own image.
{
	for n in $(seq "$count"); do
		driver_lines "$n" "load virtio 0 0x48000000 %s" 0x48000000 0x44000000
	done
	echo "echo @@driver done"
	echo "poweroff"
} > "$work/driver.txt"
mkimage -A arm -O linux -T script -C none -a 0 -e 0 -n driver -d "$work/driver.txt" \
	"$work/disk/driver.scr" > /dev/null || fail "mkimage failed for the driver"
started=$(date +%s)
run_driver_on_stock_loader "$work" 300
console=$stock_console
grep -q '^@@driver done' "$console" || { tail -n 30 "$console"; fail "the driver did not finish"; }
stock_seconds=$(($(date +%s) - started))

# One fragment's result out of a console (the stock loader's ends each
# line with CR LF; that CR is removed beforehand): its
# lines, the status after it (or how the run ended before it), its
# variables. Addresses in the fragment's free RAM (FREE_PREFIX, the first
# two hex digits of ${loadaddr}) are written "RAM+" on both; what follows a
# "syntax error" is left out (the stock loader may print a stray command
# there); so is ispsim's own last line.
result_of() {
	sed -E -e "s/(^|[^0-9a-fx])$4([0-9a-f]{6})([^0-9a-f]|\$)/\1RAM+\2\3/g" "$1" | awk -v n="$2" -v ended="$3" '
		$0 == "@@begin " n { inside = 1; next }
		inside && index($0, "@@end " n " ") == 1 { inside = 0; vars = 1
			print "status: " substr($0, length("@@end " n " ") + 1); next }
		vars && $0 == "@@vars " n { exit }
		vars && /^## Error: "[^"]*" not defined$/ { split($0, q, "\""); print "var: " q[2] " unset"; next }
		vars { print "var: " $0; next }
		!inside || stopped { next }
		/^## Executing script at / || /^ispsim: [0-9]+ flash operations$/ { next }
		{ print "out: " $0 }
		$0 == "syntax error" { stopped = 1 }
		END { if (inside) print "ended: " ended }'
}
for n in $(seq "$count"); do
	sed 's/\r$//' "$console" > "$work/console.lf"
	result_of "$work/console.lf" "$n" "the loader stopped" 44 > "$work/stock/$n"
done

# ispsim: per fragment, an update file whose init script is that
# fragment's driver lines, on one NAND unit.
"$ispsim" --state "$work/unit" init --medium nand --nand-size 0x1000000 > /dev/null ||
	fail "ispsim init failed"
started=$(date +%s)
for n in $(seq "$count"); do
	cp "$work/disk/f$n.scr" "$work/fat/"
	driver_lines "$n" 'fatload $isp_if $isp_dev 0x1800000 /%s' 0x1800000 0x2000000 > "$work/ispsim/$n.driver"
	mkimage -A arm -O linux -T script -C none -a 0 -e 0 -n driver \
		-d "$work/ispsim/$n.driver" "$work/ispsim/$n.driver.scr" > /dev/null ||
		fail "mkimage failed for an ispsim driver"
	{
		printf 'Vantor_ISP_image'
		head -c 16 /dev/zero
		cat "$work/ispsim/$n.driver.scr"
	} > "$work/fat/T.BIN"
	truncate -s 16384 "$work/fat/T.BIN"
	"$ispsim" --state "$work/unit" update --storage "$work/fat" --file T.BIN \
		> "$work/ispsim/$n.log" 2> "$work/ispsim/$n.err" || true
	result_of "$work/ispsim/$n.log" "$n" "$(grep -v '^ispsim: [0-9]* flash operations' \
		"$work/ispsim/$n.err" | head -n 1)" 02 > "$work/ispsim/$n"
done
ispsim_seconds=$(($(date +%s) - started))

# The intended differences: "NAME  reason" lines.
intended() {
	grep -v '^#' "$here/intended.txt" | awk -v name="$1" '$1 == name { found = 1 } END { exit !found }'
}
agreeing=0
intended_count=0
problems=0
for n in $(seq "$count"); do
	name=$(cat "$work/frag/$n.name")
	if cmp -s "$work/stock/$n" "$work/ispsim/$n"; then
		agreeing=$((agreeing + 1))
		if intended "$name"; then
			echo "FAIL: $name agrees, yet intended.txt lists it as a difference"
			problems=$((problems + 1))
		fi
	elif intended "$name"; then
		intended_count=$((intended_count + 1))
	else
		echo "FAIL: $name differs (stock loader: -, ispsim: +):"
		diff -u "$work/stock/$n" "$work/ispsim/$n" | tail -n +3 | sed 's/^/    /'
		echo "  the fragment:"
		sed 's/^/    | /' "$work/frag/$n.txt"
		problems=$((problems + 1))
	fi
done
for name in $(grep -v '^#' "$here/intended.txt" | awk 'NF { print $1 }'); do
	grep -qxF "$name" "$work"/frag/*.name ||
		{ echo "FAIL: intended.txt lists $name, which the corpus lacks"; problems=$((problems + 1)); }
done
echo "stock agreement: $count fragments, $agreeing agreeing, $intended_count intended differences, $problems problem(s) (stock loader ${stock_seconds} s, ispsim ${ispsim_seconds} s)"
[ $problems -eq 0 ] || fail "$problems problem(s); results in $work/stock and $work/ispsim"
