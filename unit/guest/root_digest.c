// root-digest: the XXH64 digest of the root file system's first LENGTH
// bytes, in the library's canonical form (16 hexadecimal digits, as
// `xxhsum -H1` prints it). make_unit_image.sh records it behind the
// squashfs (built for the host) and the initramfs checks it before it
// mounts the root (built for the unit), so that a root cut off during an
// update, or damaged otherwise, is refused instead of booted.
//
// The digest guards against damage, not against an attacker: the update
// package is checked when it is applied, and whoever could write the root
// could write its digest too. So a fast non-cryptographic hash does, and 64
// bits are plenty: a damaged root passes with a chance of 2^-64. Under the
// twin's emulated Cortex-A15, XXH64 hashes the 31 MB root in 27 ms, as fast
// as XXH3 with NEON (26 ms) and without needing NEON, which not every ARMv7
// core has (docs/unit-twin.md, "The root's digest").
//
// xxhash.h (Debian's libxxhash-dev, BSD-2-Clause) is compiled in whole
// (XXH_INLINE_ALL): nothing to link, so the unit's static build needs only
// the header.
//
// usage: root-digest FILE LENGTH
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { chunk = 1 << 20 };

int main(int argc, char **argv)
{
	static unsigned char buffer[chunk];
	XXH64_state_t state;
	char *end;

	if (argc != 3) {
		fprintf(stderr, "usage: root-digest FILE LENGTH\n");
		return 2;
	}
	errno = 0;
	const unsigned long long length = strtoull(argv[2], &end, 0);
	if (errno || *end || end == argv[2]) {
		fprintf(stderr, "root-digest: LENGTH %s is not a number\n", argv[2]);
		return 2;
	}
	const int fd = open(argv[1], O_RDONLY);
	if (fd < 0) {
		fprintf(stderr, "root-digest: cannot open %s: %s\n", argv[1], strerror(errno));
		return 1;
	}
	XXH64_reset(&state, 0);
	unsigned long long left = length;
	while (left > 0) {
		const size_t want = left < chunk ? (size_t)left : chunk;
		size_t got = 0;
		while (got < want) {
			const ssize_t n = read(fd, buffer + got, want - got);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0) {
				fprintf(stderr, "root-digest: %s ends before %llu bytes%s%s\n", argv[1],
					length, n < 0 ? ": " : "", n < 0 ? strerror(errno) : "");
				return 1;
			}
			got += (size_t)n;
		}
		left -= want;
		XXH64_update(&state, buffer, want);
	}
	close(fd);
	XXH64_canonical_t canonical;
	XXH64_canonicalFromHash(&canonical, XXH64_digest(&state));
	for (size_t i = 0; i < sizeof canonical.digest; i++)
		printf("%02x", canonical.digest[i]);
	printf("\n");
	return 0;
}
