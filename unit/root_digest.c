// root-digest: the digest of the root file system's first LENGTH bytes, as
// 32 hexadecimal digits. make_unit_image.sh records it behind the squashfs
// (built for the host) and the initramfs checks it before it mounts the
// root (built for the unit), so that a root cut off during an update, or
// damaged otherwise, is refused instead of booted.
//
// The digest guards against damage, not against an attacker: the update
// package is checked when it is applied, and whoever could write the root
// could write its digest too. It is made to be cheap where the boot pays
// for it, in emulated ARM code: four lanes of 32-bit words, each word
// multiplied, added and rotated into its lane (one multiply per word
// instead of sha256's 64 rounds per 64 bytes), every lane mixed with the
// length at the end. Any change of one word changes its lane for certain;
// a damaged stretch goes unnoticed only when every lane it touches
// collides at once.
//
// usage: root-digest FILE LENGTH
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { lanes = 4, stripe = lanes * 4, chunk = 1 << 20 };

static const uint32_t prime1 = 0x9e3779b1u, prime2 = 0x85ebca77u, prime3 = 0xc2b2ae3du;

static uint32_t rotate_left(uint32_t value, int bits)
{
	return (value << bits) | (value >> (32 - bits));
}

// Adds the whole stripes of BYTES (a multiple of the stripe) to the lanes.
static void add_stripes(uint32_t lane[lanes], const unsigned char *bytes, size_t size)
{
	for (size_t at = 0; at < size; at += stripe)
		for (int i = 0; i < lanes; i++) {
			uint32_t word;
			memcpy(&word, bytes + at + 4 * i, 4); // little-endian on both ends
			lane[i] = rotate_left(lane[i] + word * prime2, 13) * prime1;
		}
}

static uint32_t mix(uint32_t value)
{
	value ^= value >> 15;
	value *= prime2;
	value ^= value >> 13;
	value *= prime3;
	return value ^ (value >> 16);
}

int main(int argc, char **argv)
{
	static unsigned char buffer[chunk + stripe];
	uint32_t lane[lanes] = {prime1, prime2, prime3, prime1 ^ prime2};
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
		// the last stripe's missing bytes count as zeros; the length
		// mixed in below tells such a tail from real zeros
		const size_t whole = (want + stripe - 1) / stripe * stripe;
		memset(buffer + want, 0, whole - want);
		add_stripes(lane, buffer, whole);
	}
	close(fd);
	for (int i = 0; i < lanes; i++)
		printf("%08" PRIx32, mix(lane[i] ^ (uint32_t)(length >> (8 * i))));
	printf("\n");
	return 0;
}
