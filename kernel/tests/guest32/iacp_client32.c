/*
 * 32-bit client of /dev/iacp for the x86-64 guest: a process whose
 * transfer records hold 32-bit pointers (12 bytes), on a 64-bit kernel.
 *
 * Freestanding, with raw i386 system calls, since no 32-bit C library is
 * installed on the build machine. With the chip's registers at their reset
 * values it writes 21 22 23 24 to registers 0x20.. with write() and reads
 * them back with read(), writes 31 32 33 to 0x30.. with IACP_IOC_WRITE and
 * reads them back with IACP_IOC_READ, and sends one unknown command. It
 * prints one line per step that went wrong and exits with their number.
 */
#include <asm/unistd.h>
#include <linux/fcntl.h>
#include "iacp_uapi.h"

_Static_assert(sizeof(void *) == 4, "a 32-bit client");
_Static_assert(sizeof(struct iacp_xfer) == 12, "the 32-bit record");

#define STR_(x)	#x
#define STR(x)	STR_(x)

/* _start: align the stack as the i386 ABI wants, run main, exit with it. */
__asm__(".globl _start\n"
	"_start:\n"
	"	xorl %ebp, %ebp\n"
	"	andl $-16, %esp\n"
	"	call client_main\n"
	"	movl %eax, %ebx\n"
	"	movl $" STR(__NR_exit) ", %eax\n"
	"	int $0x80\n");

static long sys3(long nr, long a, long b, long c)
{
	long ret;

	__asm__ volatile("int $0x80"
			 : "=a"(ret)
			 : "a"(nr), "b"(a), "c"(b), "d"(c)
			 : "memory");
	return ret;
}

static int len_of(const char *s)
{
	int n = 0;

	while (s[n])
		n++;
	return n;
}

static void say(const char *s)
{
	sys3(__NR_write, 1, (long)s, len_of(s));
}

/* Prints "<what> gave <ret>\n"; ret is the raw result, -errno on failure. */
static void report(const char *what, long ret)
{
	char num[16];
	int i = sizeof(num);
	unsigned long v = ret < 0 ? -ret : ret;

	num[--i] = '\0';
	num[--i] = '\n';
	do {
		num[--i] = (char)('0' + v % 10);
		v /= 10;
	} while (v);
	if (ret < 0)
		num[--i] = '-';
	say(what);
	say(" gave ");
	say(num + i);
}

static int check(const char *what, long ret, long want)
{
	if (ret == want)
		return 0;
	report(what, ret);
	return 1;
}

/* Writes len bytes from first on to reg, reads them back; counts failures. */
static int round_trip(int fd, unsigned char reg, unsigned char first,
		      unsigned char len, int by_ioctl)
{
	unsigned char r = reg, l = len, data[8];
	struct iacp_xfer rec = { &r, &l, data };
	int failed = 0, i;

	for (i = 0; i < len; i++)
		data[i] = (unsigned char)(first + i);
	if (by_ioctl)
		failed += check("ioctl(IACP_IOC_WRITE)",
				sys3(__NR_ioctl, fd, IACP_IOC_WRITE, (long)&rec), 0);
	else
		failed += check("write()",
				sys3(__NR_write, fd, (long)&rec, sizeof(rec)), 0);
	for (i = 0; i < len; i++)
		data[i] = 0;
	if (by_ioctl)
		failed += check("ioctl(IACP_IOC_READ)",
				sys3(__NR_ioctl, fd, IACP_IOC_READ, (long)&rec), 0);
	else
		failed += check("read()",
				sys3(__NR_read, fd, (long)&rec, sizeof(rec)), 0);
	for (i = 0; i < len; i++)
		failed += check("a byte read back", data[i], first + i);
	return failed;
}

int client_main(void)
{
	unsigned char reg = 0x40, len = 1, data[1] = { 0 };
	struct iacp_xfer rec = { &reg, &len, data };
	long fd = sys3(__NR_open, (long)"/dev/iacp", O_RDWR, 0);
	int failed;

	if (fd < 0) {
		report("open(/dev/iacp)", fd);
		return 1;
	}
	failed = round_trip(fd, 0x20, 0x21, 4, 0);
	failed += round_trip(fd, 0x30, 0x31, 3, 1);
	failed += check("an unknown ioctl",
			sys3(__NR_ioctl, fd, _IO('I', 3), (long)&rec), 0);
	sys3(__NR_close, fd, 0, 0);
	return failed;
}
