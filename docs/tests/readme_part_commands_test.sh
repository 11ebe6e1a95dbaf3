#!/bin/sh
# The README's commands for one part, run as a user runs them: in a tree of
# links to the sources whose build/ was first configured as ./demo.sh
# configures a new one (the host tools alone, Release). The commands are
# read from the README's first block under "Building and testing one part"
# and its ./demo.sh line from demo.sh, so the test follows both. Each
# command must end with status 0, ctest must have found and passed tests,
# and the same ctest line with every test excluded must fail.
#
# Usage: readme_part_commands_test.sh SOURCE_DIR WORKDIR
set -eu
usage="usage: readme_part_commands_test.sh SOURCE_DIR WORKDIR"
src=${1:?$usage}
work=${2:?$usage}

fail() {
	echo "README's part commands: $*" >&2
	exit 1
}

commands=$(awk '/^## Building and testing one part/ { in_section = 1; next }
	in_section && /^    / { sub(/^    /, ""); sub(/ +# .*/, ""); print; taken = 1; next }
	taken { exit }' "$src/README.md")
ctest_line=$(echo "$commands" | grep '^ctest ') ||
	fail "no ctest line in the README's block: $commands"
demo_configure=$(sed -n 's/^ *\(cmake -S \. -B build .*-DHEADUNIT_HOST_TOOLS_ONLY=ON\).*/\1/p' \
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
	echo "\$ $1"
	sh -c "$1" > "$log" 2>&1 || {
		status=$?
		tail -n 40 "$log"
		fail "'$1' ended with status $status"
	}
}

run "$demo_configure"
grep -q '^HEADUNIT_HOST_TOOLS_ONLY:BOOL=ON' build/CMakeCache.txt ||
	fail "demo.sh's configure line did not make a build/ of the host tools alone"
echo "$commands" > "$work/commands.txt"
while IFS= read -r command; do
	run "$command"
done < "$work/commands.txt"
grep -Eq '^100% tests passed, 0 tests failed out of [1-9]' "$log" ||
	{ cat "$log"; fail "'$ctest_line' ran no tests or not all passed"; }
grep -E '^100% tests passed' "$log"

if sh -c "$ctest_line -E ." > "$work/no-tests.log" 2>&1; then
	cat "$work/no-tests.log"
	fail "'$ctest_line' passed with every test excluded"
fi
echo "with every test excluded: $(grep -m 1 -i 'no tests' "$work/no-tests.log")"
