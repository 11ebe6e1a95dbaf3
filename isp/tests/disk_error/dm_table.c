/*
 * Makes and activates a device-mapper device in the disk-error guest, which
 * has no dmsetup: the table comes on standard input, one target a line in
 * the kernel's own form ("START LENGTH TYPE ARGS", in 512-byte sectors).
 * Prints the device's node, /dev/dm-MINOR.
 *
 * Usage: dm_table NAME < TABLE
 */
#include <fcntl.h>
#include <linux/dm-ioctl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

static union {
	struct dm_ioctl header;
	char bytes[16384];
} request;

static void fail(const char *what)
{
	fprintf(stderr, "dm_table: %s: %m\n", what);
	exit(1);
}

/* A request about device NAME with no data after the header. */
static struct dm_ioctl *new_request(const char *name)
{
	struct dm_ioctl *io = &request.header;

	memset(&request, 0, sizeof(request));
	io->version[0] = DM_VERSION_MAJOR;
	io->data_size = sizeof(request);
	io->data_start = sizeof(*io);
	snprintf(io->name, sizeof(io->name), "%s", name);
	return io;
}

/* Appends the targets read from standard input to the request. */
static void read_table(struct dm_ioctl *io)
{
	char line[512];
	size_t at = io->data_start;

	while (fgets(line, sizeof(line), stdin)) {
		struct dm_target_spec *target = (struct dm_target_spec *)(request.bytes + at);
		char *args = (char *)(target + 1);
		int args_at = 0;

		line[strcspn(line, "\n")] = '\0';
		if (sscanf(line, "%llu %llu %15s %n", &target->sector_start, &target->length,
			   target->target_type, &args_at) != 3 || args_at == 0) {
			fprintf(stderr, "dm_table: not a target: %s\n", line);
			exit(1);
		}
		/* the next target starts at the next 8-byte boundary */
		target->next = (sizeof(*target) + strlen(line + args_at) + 1 + 7) & ~7u;
		if (at + target->next > sizeof(request)) {
			fprintf(stderr, "dm_table: the table is too long\n");
			exit(1);
		}
		strcpy(args, line + args_at);
		at += target->next;
		io->target_count++;
	}
	io->data_size = at;
}

int main(int argc, char **argv)
{
	struct dm_ioctl *io;
	int control;

	if (argc != 2) {
		fprintf(stderr, "usage: dm_table NAME < TABLE\n");
		return 2;
	}
	control = open("/dev/mapper/control", O_RDWR | O_CLOEXEC);
	if (control < 0)
		fail("/dev/mapper/control");
	if (ioctl(control, DM_DEV_CREATE, new_request(argv[1])) != 0)
		fail("create the device");
	io = new_request(argv[1]);
	read_table(io);
	if (ioctl(control, DM_TABLE_LOAD, io) != 0)
		fail("load the table");
	/* without DM_SUSPEND_FLAG, a resume: the loaded table goes live */
	io = new_request(argv[1]);
	if (ioctl(control, DM_DEV_SUSPEND, io) != 0)
		fail("activate the table");
	printf("/dev/dm-%u\n", minor(io->dev));
	return 0;
}
