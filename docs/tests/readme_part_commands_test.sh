#!/bin/sh
# The README's commands for one part, run as a user runs them: in a tree of
# links to the sources whose build/ was first configured as ./demo.sh
# configures a new one (the host tools alone, Release). The commands are
# read from the README's first block under "Building and testing one part",
# with its part's build target and ctest pattern swapped for those of PART's
# row in the table below it, and the configure line from demo.sh, so the
# test follows both documents. The block's own part (ispsim) builds isp too
# and runs for minutes; a small part keeps the test cheap. Each command must
# end with status 0, ctest must have found and passed tests, and the same
# ctest line with every test excluded must fail.
#
# Usage: readme_part_commands_test.sh SOURCE_DIR WORKDIR PART
#   PART  a part as the table names it, e.g. libsplashctl
set -eu
usage="usage: readme_part_commands_test.sh SOURCE_DIR WORKDIR PART"
src=${1:?$usage}
work=${2:?$usage}
part=${3:?$usage}

fail() {
	echo "README's part commands: $*" >&2
	exit 1
}

section=$(awk '/^## / { in_section = /^## Building and testing one part/; next }
	in_section' "$src/README.md")
# the first block, without its comments
commands=$(printf '%s\n' "$section" | awk '/^    / { sub(/^    /, ""); sub(/ +# .*/, ""); print; taken = 1; next }
	taken { exit }')
block_target=$(printf '%s\n' "$commands" | sed -n 's/.* --target \([^ ]*\).*/\1/p')
block_pattern=$(printf '%s\n' "$commands" | sed -n "s/^ctest .*\(-R '[^']*'\).*/\1/p")
[ -n "$block_target" ] && [ -n "$block_pattern" ] ||
	fail "no build target or ctest -R pattern in the README's block: $commands"
# the row "| `PART` | `TARGET` | `PATTERN` (...) | guide |"
row=$(printf '%s\n' "$section" | grep -F "| \`$part\` |" | head -n 1)
part_target=$(printf '%s\n' "$row" | cut -d'|' -f3 | sed -n 's/^ *`\([^`]*\)`.*/\1/p')
part_pattern=$(printf '%s\n' "$row" | cut -d'|' -f4 | sed -n 's/^ *`\([^`]*\)`.*/\1/p')
[ -n "$part_target" ] && [ -n "$part_pattern" ] ||
	fail "no build target or pattern for $part in the README's table: $row"

# TEXT with its first OLD (taken literally) replaced by NEW.
swap() {
	printf '%s\n' "${1%%"$2"*}$3${1#*"$2"}"
}
commands=$(swap "$commands" "--target $block_target" "--target $part_target")
commands=$(swap "$commands" "$block_pattern" "$part_pattern")
ctest_line=$(printf '%s\n' "$commands" | grep '^ctest ')
demo_configure=$(sed -n 's/^[[:space:]]*\(cmake -S \. -B build .*-DHEADUNIT_HOST_TOOLS_ONLY=ON\).*/\1/p' \
	"$src/demo.sh")
[ -n "$demo_configure" ] || fail "no configure line for the host tools alone in demo.sh"

# the user's tree: every entry of the sources but their build folders
rm -rf "$work"
mkdir -p "$work/tree"
for entry in "$src"/*; do
	case ${entry##*/} in
	build*) ;;
	*) ln -s "$entry" "$work/tree/" ;;
	esac
done
cd "$work/tree"

# Runs a command line as the README prints it; its output in $log.
count=0
run() {
	count=$((count + 1))
	log=$work/command-$count.log
	printf '$ %s\n' "$1"
	sh -c "$1" < /dev/null > "$log" 2>&1 || {
		status=$?
		tail -n 40 "$log"
		fail "'$1' ended with status $status"
	}
}

run "$demo_configure"
grep -q '^HEADUNIT_HOST_TOOLS_ONLY:BOOL=ON' build/CMakeCache.txt ||
	fail "demo.sh's configure line did not make a build/ of the host tools alone"
printf '%s\n' "$commands" > "$work/commands.txt"
while IFS= read -r command; do
	run "$command"
	[ "$command" != "$ctest_line" ] || ctest_log=$log
done < "$work/commands.txt"
grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$ctest_log" ||
	{ cat "$ctest_log"; fail "'$ctest_line' ran no tests or not all passed"; }
grep -E '^100% tests passed' "$ctest_log"

if sh -c "$ctest_line -E ." > "$work/no-tests.log" 2>&1; then
	cat "$work/no-tests.log"
	fail "'$ctest_line' passed with every test excluded"
fi
echo "with every test excluded: $(grep -m 1 -i 'no tests' "$work/no-tests.log")"
