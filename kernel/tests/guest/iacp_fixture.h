/*
 * Fixture of the tallis cases: the coprocessor bus stand-in, the driver
 * loaded on top of it, and calls on /dev/iacp.
 */
#ifndef IACP_FIXTURE_H
#define IACP_FIXTURE_H

#include <stddef.h>

#define IACP_DEV		"/dev/iacp"
#define COPROC_MOD		"i2c_coprocessor"
#define COPROC_DEBUGFS		"/sys/kernel/debug/i2c_coprocessor/"
#define COPROC_REG_RESET(i)	((unsigned char)(0xff - (i)))

enum iacp_call { CALL_READ, CALL_WRITE, CALL_IOCTL_READ, CALL_IOCTL_WRITE };

/*
 * Fresh bus with the chip at chip_addr and tallis loaded with params.
 * Returns the load's result (0 or -errno); the kernel log is marked
 * before the load and the transfer list is empty.
 */
int iacp_setup(const char *params, int chip_addr);
void iacp_teardown(void);

/* One call on an open /dev/iacp with any record pointer; the call's result. */
long iacp_call_record(int fd, enum iacp_call how, void *rec);
/* One call on /dev/iacp opened read-write; returns 0 or -errno. */
int iacp_call(enum iacp_call how, unsigned char reg, unsigned char len,
	      unsigned char *data);
/* The same on /dev/iacp opened with the given open flags. */
int iacp_call_opened(int flags, enum iacp_call how, unsigned char reg,
		     unsigned char len, unsigned char *data);

/* Messages the bus saw since the last clear: "11 W 3 ok|10 R 2 nak|...". */
const char *bus_log(void);
void bus_log_clear(void);
/* Fails the case unless the bus saw exactly want; then clears the list. */
int bus_expect(const char *want);
int bus_regs(unsigned char regs[256]);

/* Appends count copies of "<addr> <dir> <len> <outcome>|" to buf. */
void expect_msgs(char *buf, size_t size, int count, int addr, char dir,
		 int len, const char *outcome);

#endif /* IACP_FIXTURE_H */
