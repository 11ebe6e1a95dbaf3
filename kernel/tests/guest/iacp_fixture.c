/*
 * Sets up the two kernel modules, makes single calls on /dev/iacp and reads or clears the transfer
 * list in debugfs, so a case can compare a call's result with what the bus saw. A case runs
 * iacp_setup first, then its calls, then bus_expect. iacp_call_record hands back the raw system
 * call result with errno set on failure; iacp_call_opened turns that into -errno.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "guest.h"
#include "iacp_fixture.h"
#include "iacp_uapi.h"

/* The command numbers user space on the unit was built with. */
_Static_assert(IACP_IOC_READ == 0x80044901, "iacp read command number");
_Static_assert(IACP_IOC_WRITE == 0x40044902, "iacp write command number");
/* The record is three user pointers: 12 bytes on the unit. */
_Static_assert(sizeof(struct iacp_xfer) == 3 * sizeof(void *),
	       "iacp transfer record layout");

/* In the reverse of the load order: tallis sits on top of the coprocessor module. NULL ends the
   list. */
static const char *const iacp_modules[] = { "tallis", COPROC_MOD, NULL };

int iacp_setup(const char *params, int chip_addr)
{
	char args[32];
	int ret;

	mod_unload_all(iacp_modules);
	/* Ten characters of text, at most eleven for an int and the terminator make 22, so the 32
	   bytes suffice. */
	snprintf(args, sizeof(args), "chip_addr=%d", chip_addr);
	ret = mod_load(COPROC_MOD, args);
	if (ret)
		return ret;
	log_mark();
	ret = mod_load("tallis", params);
	/* Drops what the load itself put on the bus, so a case sees just its own messages. */
	bus_log_clear();
	return ret;
}

void iacp_teardown(void)
{
	mod_unload_all(iacp_modules);
}

long iacp_call_record(int fd, enum iacp_call how, void *rec)
{
	switch (how) {
	case CALL_READ:
		return read(fd, rec, sizeof(struct iacp_xfer));
	case CALL_WRITE:
		return write(fd, rec, sizeof(struct iacp_xfer));
	case CALL_IOCTL_READ:
		return ioctl(fd, IACP_IOC_READ, rec);
	default:
		return ioctl(fd, IACP_IOC_WRITE, rec);
	}
}

int iacp_call(enum iacp_call how, unsigned char reg, unsigned char len,
	      unsigned char *data)
{
	return iacp_call_opened(O_RDWR, how, reg, len, data);
}

int iacp_call_opened(int flags, enum iacp_call how, unsigned char reg,
		     unsigned char len, unsigned char *data)
{
	struct iacp_xfer rec = { &reg, &len, data };
	int fd = open(IACP_DEV, flags);
	long ret;
	int err;

	if (fd < 0)
		return -errno;
	ret = iacp_call_record(fd, how, &rec);
	/* Saved before close(), which may overwrite errno. */
	err = errno;
	close(fd);
	return ret < 0 ? -err : (int)ret;
}

const char *bus_log(void)
{
	static char buf[16384];
	char *p;

	if (file_read(COPROC_DEBUGFS "transfers", buf, sizeof(buf)) < 0)
		return "(transfer list unreadable)";
	/* Joins the list into one line in the form expect_msgs builds: "11 W 3 ok\n" becomes "11 W 3
	   ok|". */
	for (p = buf; (p = strchr(p, '\n')); )
		*p = '|';
	return buf;
}

void bus_log_clear(void)
{
	file_write(COPROC_DEBUGFS "transfers", "0");
}

int bus_expect(const char *want)
{
	const char *seen = bus_log();

	CHECK(strcmp(seen, want) == 0, "bus saw %s, want %s", seen, want);
	bus_log_clear();
	return 0;
}

int bus_regs(unsigned char regs[256])
{
	int fd = open(COPROC_DEBUGFS "registers", O_RDONLY);
	ssize_t n;

	if (fd < 0)
		return -errno;
	n = read(fd, regs, 256);
	close(fd);
	return n == 256 ? 0 : -EIO;
}

void expect_msgs(char *buf, size_t size, int count, int addr, char dir,
		 int len, const char *outcome)
{
	size_t used = strlen(buf);

	/* snprintf returns the untruncated length, so a cut entry pushes used to size or beyond and
	   ends the loop before size - used can wrap. With size 16, "11 W 3 ok|" takes used from 0 to
	   10 to 20, then stops. */
	while (count-- > 0 && used < size)
		used += snprintf(buf + used, size - used, "%02x %c %d %s|",
				 addr, dir, len, outcome);
}
