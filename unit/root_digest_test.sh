#!/bin/sh
# root-digest (unit/root_digest.c) built for this machine, on small files:
# the digest changes with any one changed byte, with the length (a tail of
# real zeros differs from the padding of a short last stripe) and with two
# stripes swapped; it is the same when computed again; a file shorter than
# LENGTH and a LENGTH that is no number are refused with the reason.
#
# Usage: root_digest_test.sh WORKDIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
work=${1:?usage: root_digest_test.sh WORKDIR}
rm -rf "$work"
mkdir -p "$work"
digest=$work/root-digest
cc -O2 -Wall -Wextra -Werror -o "$digest" "$here/root_digest.c"

fail() {
	echo "root-digest: $*" >&2
	exit 1
}

# 3 MiB and 5 bytes: several 1 MiB reads and a short last stripe
head -c $((3 * 1048576 + 5)) /dev/urandom > "$work/base"
size=$(stat -c %s "$work/base")
base=$("$digest" "$work/base" "$size")
echo "$base" | grep -qx '[0-9a-f]\{32\}' || fail "the digest $base is not 32 hex digits"
[ "$("$digest" "$work/base" "$size")" = "$base" ] || fail "a second run gave another digest"

# each case: NAME|the shell code that changes NAME, a copy of base
while IFS='|' read -r name code; do
	cp "$work/base" "$work/$name"
	(cd "$work" && eval "$code")
	variant_size=$(stat -c %s "$work/$name")
	[ "$("$digest" "$work/$name" "$variant_size")" != "$base" ] ||
		fail "the digest missed: $name"
done << 'CASES'
first-byte|printf '\001' | dd of=first-byte bs=1 seek=0 conv=notrunc 2> /dev/null
last-byte|printf '\001' | dd of=last-byte bs=1 seek=3145732 conv=notrunc 2> /dev/null
zeroed-middle|dd if=/dev/zero of=zeroed-middle bs=4096 seek=300 count=1 conv=notrunc 2> /dev/null
zero-tail|head -c 11 /dev/zero >> zero-tail
one-byte-short|truncate -s -1 one-byte-short
stripes-swapped|dd if=base of=stripes-swapped bs=16 skip=1 seek=0 count=1 conv=notrunc 2> /dev/null && dd if=base of=stripes-swapped bs=16 skip=0 seek=1 count=1 conv=notrunc 2> /dev/null
CASES

# a prefix's digest is that of the same bytes in a file of their own
head -c 1000 "$work/base" > "$work/prefix"
[ "$("$digest" "$work/base" 1000)" = "$("$digest" "$work/prefix" 1000)" ] ||
	fail "LENGTH did not limit the bytes read"

status=0
"$digest" "$work/base" $((size + 1)) > /dev/null 2> "$work/short.err" || status=$?
[ "$status" -eq 1 ] && grep -q "ends before $((size + 1)) bytes" "$work/short.err" ||
	fail "a file shorter than LENGTH gave status $status: $(cat "$work/short.err")"
status=0
"$digest" "$work/base" 12x > /dev/null 2> "$work/length.err" || status=$?
[ "$status" -eq 2 ] && grep -q 'LENGTH 12x is not a number' "$work/length.err" ||
	fail "LENGTH 12x gave status $status: $(cat "$work/length.err")"
echo "root-digest: one changed byte, zeros, the length, swapped stripes each change it; a short file and a bad LENGTH refused"
