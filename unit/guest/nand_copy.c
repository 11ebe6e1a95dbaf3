// nand-copy: copies a partition of the unit's NAND, read from the raw chip
// image (a disk in the guest), into the MTD partition that stands for it.
// The boot loader wrote the image's partition with the chip's bad blocks
// skipped, so each erase block goes to the same place: a block that the MTD
// device reports bad is left alone (the image holds nothing for it), an
// erased block (all 0xFF) is left erased, every other one is erased and
// written.
//
// usage: nand-copy IMAGE OFFSET MTDDEV
//   IMAGE   the raw chip image (/dev/vda)
//   OFFSET  the partition's byte offset on the chip
//   MTDDEV  the partition's MTD character device (/dev/mtdN)
#include <errno.h>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int fail(const char *what, const char *name)
{
	fprintf(stderr, "nand-copy: %s %s: %s\n", what, name, strerror(errno));
	return 1;
}

static int is_erased(const unsigned char *block, size_t size)
{
	for (size_t i = 0; i < size; i++)
		if (block[i] != 0xff)
			return 0;
	return 1;
}

int main(int argc, char **argv)
{
	struct mtd_info_user info;
	unsigned long copied = 0, erased = 0, bad = 0;
	unsigned char *block;
	char *end;
	long long offset;
	int image, mtd;

	if (argc != 4) {
		fprintf(stderr, "usage: nand-copy IMAGE OFFSET MTDDEV\n");
		return 2;
	}
	errno = 0;
	offset = strtoll(argv[2], &end, 0);
	if (errno || *end || offset < 0) {
		fprintf(stderr, "nand-copy: bad offset %s\n", argv[2]);
		return 2;
	}
	image = open(argv[1], O_RDONLY);
	if (image < 0)
		return fail("can't open", argv[1]);
	mtd = open(argv[3], O_RDWR);
	if (mtd < 0)
		return fail("can't open", argv[3]);
	if (ioctl(mtd, MEMGETINFO, &info) < 0)
		return fail("can't get the geometry of", argv[3]);
	block = malloc(info.erasesize);
	if (!block)
		return fail("no memory for a block of", argv[3]);

	for (loff_t at = 0; at < info.size; at += info.erasesize) {
		struct erase_info_user erase = { .start = at, .length = info.erasesize };
		int state = ioctl(mtd, MEMGETBADBLOCK, &at);

		if (state < 0)
			return fail("can't ask for bad blocks of", argv[3]);
		if (state > 0) {
			bad++;
			continue;
		}
		if (pread(image, block, info.erasesize, offset + at) != (ssize_t)info.erasesize)
			return fail("short read from", argv[1]);
		if (is_erased(block, info.erasesize)) {
			erased++;
			continue;
		}
		if (ioctl(mtd, MEMERASE, &erase) < 0)
			return fail("can't erase a block of", argv[3]);
		if (pwrite(mtd, block, info.erasesize, at) != (ssize_t)info.erasesize)
			return fail("can't write a block of", argv[3]);
		copied++;
	}
	printf("nand-copy: %s: %lu blocks written, %lu erased, %lu bad skipped\n",
	       argv[3], copied, erased, bad);
	return 0;
}
