#!/bin/sh
# root-digest (unit/guest/root_digest.c) built for this machine, on small files:
# the digest is what Debian's xxhsum gives for the same first LENGTH bytes,
# at lengths on both sides of the library's short-input sizes and of the
# 1 MiB reads; it changes with any one changed byte and with the length;
# a missing file, a file shorter than LENGTH, a read that fails (a folder)
# and a LENGTH that is no number are refused with the reason.
#
# Usage: root_digest_test.sh WORKDIR
set -eu

here=$(cd "$(dirname "$0")" && pwd)
unit=$(dirname "$here")
me=root-digest
. "$unit/lib.sh"
work=${1:?usage: root_digest_test.sh WORKDIR}
rm -rf "$work"
mkdir -p "$work"
digest=$work/root-digest
command -v xxhsum > /dev/null && [ -f /usr/include/xxhash.h ] ||
	fail "no xxhsum or xxhash.h; run scripts/install-deps.sh"
cc -O2 -Wall -Wextra -Werror -o "$digest" "$unit/guest/root_digest.c"

# 3 MiB and 5 bytes: several 1 MiB reads and a short last one
head -c $((3 * 1048576 + 5)) /dev/urandom > "$work/base"
size=$(stat -c %s "$work/base")
base=$("$digest" "$work/base" "$size")
echo "$base" | grep -qx '[0-9a-f]\{16\}' || fail "the digest $base is not 16 hex digits"

# xxhsum -H1 (XXH64) of the first LENGTH bytes, from standard input; the
# library takes 32-byte stripes and a tail of up to 31 bytes
for length in 0 1 4 31 32 33 1000 1048575 1048576 1048577 2097152 "$size"; do
	want=$(head -c "$length" "$work/base" | xxhsum -H1 | cut -d' ' -f1)
	got=$("$digest" "$work/base" "$length")
	[ "$got" = "$want" ] || fail "LENGTH $length gave $got, xxhsum -H1 $want"
done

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
CASES

# each case: STATUS|the error's words|the arguments
while IFS='|' read -r want_status message file length; do
	status=0
	"$digest" "$file" "$length" > /dev/null 2> "$work/error" || status=$?
	[ "$status" -eq "$want_status" ] && grep -qF "$message" "$work/error" ||
		fail "root-digest $file $length gave status $status: $(cat "$work/error")"
done << CASES
1|cannot open $work/missing: No such file|$work/missing|10
1|ends before $((size + 1)) bytes|$work/base|$((size + 1))
1|ends before 10 bytes: Is a directory|$work|10
2|LENGTH 12x is not a number|$work/base|12x
CASES
echo "root-digest: xxhsum's digest at every length; one changed byte, zeros, the length each change it; a missing file, a short file and a bad LENGTH refused"
