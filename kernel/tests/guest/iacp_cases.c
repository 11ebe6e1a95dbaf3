/* Cases for tallis and its character device /dev/iacp. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include "cases.h"
#include "guest.h"
#include "iacp_fixture.h"
#include "iacp_uapi.h"

#define GROUP		"tallis"
/* Bus addresses are the seven-bit form, half of iacp_addr: 0x22 >> 1 is 0x11. The driver's
   messages quote the eight-bit form, so bus address 0x11 appears there as 22. */
#define MAIN_BUS	0x11	/* iacp_addr 0x22 */
#define ALT_BUS		0x10	/* iacp_addr 0x20 */
/* Differs from both addresses the driver tries, so a chip placed here answers neither. */
#define NOWHERE_BUS	0x30
/* Unanswered attempts at one address before the driver switches to the other or gives up. */
#define ADDR_TRIES	10

/* Adds the newest records to those already collected, so the caller must have called log_mark()
   after the settling message of the first access. */
static int check_no_fallback_messages(void)
{
	log_collect();
	CHECK(log_find_prefix(" try iacp alt addr") < 0, "unexpected fallback");
	CHECK(log_find_prefix("iacp use main addr") < 0,
	      "use-main-address message repeated");
	return 0;
}

/*
 * Which address the first access uses and where it settles, for each
 * iacp_addr and each address the chip answers at.
 */
struct addr_row {
	const char *name;
	const char *params;
	/* Seven-bit address at which the chip answers. */
	int chip;
	/* 1 when the load has to warn about iacp_addr and replace it, else 0. */
	int warns;
	int first_bus;		/* address of the first message */
	const char *message;	/* settling message */
};

/* Rows whose chip and first_bus differ are the fallback rows. With iacp_addr=0x20 and the chip at
   0x11, the driver tries 0x10 ten times, then moves to 0x11 and reports it as 22. */
static const struct addr_row addr_rows[] = {
	{ "default_main", "", MAIN_BUS, 0, MAIN_BUS, "iacp use main addr 22" },
	{ "0x21_means_0x22", "iacp_addr=0x21", MAIN_BUS, 1, MAIN_BUS,
	  "iacp use main addr 22" },
	{ "0x20_main", "iacp_addr=0x20", ALT_BUS, 0, ALT_BUS,
	  "iacp use main addr 20" },
	{ "0x20_falls_back_to_0x22", "iacp_addr=0x20", MAIN_BUS, 0, ALT_BUS,
	  " try iacp alt addr 22" },
	{ "0x21_falls_back_to_0x20", "iacp_addr=0x21", ALT_BUS, 1, MAIN_BUS,
	  " try iacp alt addr 20" },
	{ "default_falls_back_to_0x20", "", ALT_BUS, 0, MAIN_BUS,
	  " try iacp alt addr 20" },
};

static int run_addr_row(const struct addr_row *r)
{
	unsigned char data[2] = { 0x12, 0x34 };
	/* Derived from the row: the driver has to switch exactly when the address it tries first is
	   not the one the chip answers at. */
	int fallback = r->first_bus != r->chip;
	char want[1024] = "", param[16];
	int warn, switched, ret;

	CHECK(iacp_setup(r->params, r->chip) == 0, "load failed");
	log_collect();
	warn = log_find("Invalid iacp_addr: 0x21, Change to default 0x22", 0);
	/* Compared in both directions, so a warning in a row that expects none fails as well. */
	CHECK((warn >= 0) == r->warns, "warning present: %d", warn >= 0);
	CHECK(!r->warns || log_level(warn) == 4, "warning at level %d",
	      log_level(warn));
	CHECK(file_read("/sys/module/tallis/parameters/iacp_addr", param,
			sizeof(param)) > 0, "iacp_addr unreadable");
	/* The replaced value has to show in sysfs too: 0x22 reads back in decimal as "34" and a
	   newline. */
	CHECK(!r->warns || strcmp(param, "34\n") == 0, "iacp_addr now %s", param);

	log_mark();
	ret = iacp_call(CALL_WRITE, 0x10, 2, data);
	CHECK(ret == 0, "first write: %d", ret);
	/* Three bytes go out for two bytes of data because the register number leads the message. A
	   fallback row expects ten naks here before the ok; the other rows add nothing. */
	expect_msgs(want, sizeof(want), fallback ? ADDR_TRIES : 0,
		    r->first_bus, 'W', 3, "nak");
	expect_msgs(want, sizeof(want), 1, r->chip, 'W', 3, "ok");
	TRY(bus_expect(want));
	log_collect();
	CHECK(log_count(r->message) == 1, "no \"%s\"", r->message);
	CHECK(log_level(log_find(r->message, 0)) == 1, "message not at alert");
	/* Each unanswered write logs one failure, so the count matches the naks on the bus. */
	CHECK(log_count(" tallis_write fail! ") == (fallback ? ADDR_TRIES : 0),
	      "%d write failures logged", log_count(" tallis_write fail! "));
	if (fallback) {
		switched = log_find(r->message, 0);
		/* Ten failures were counted above, so finding none from the switch message onwards proves
		   that all ten came before it. */
		CHECK(log_find(" tallis_write fail! ", switched) < 0,
		      "switched before the tenth failure");
		CHECK(log_level(log_find(" tallis_write fail! ", 0)) == 3,
		      "failure not at error level");
		CHECK(log_find_prefix("iacp use main addr") < 0,
		      "main address reported after a fallback");
	}

	/* Settled: the next access goes straight to the chip. */
	log_mark();
	/* The first access used write() and this one uses the ioctl, so both paths have to share the
	   settled address. */
	CHECK(iacp_call(CALL_IOCTL_WRITE, 0x10, 2, data) == 0, "second write");
	/* The list starts afresh: the next bus_expect() has to see the second access alone. */
	want[0] = '\0';
	expect_msgs(want, sizeof(want), 1, r->chip, 'W', 3, "ok");
	TRY(bus_expect(want));
	return check_no_fallback_messages();
}

/* A read at an address that does not answer falls back the same way. */
static int case_read_falls_back(void)
{
	unsigned char data[3];
	char want[1024] = "";
	int i;

	CHECK(iacp_setup("", ALT_BUS) == 0, "load failed");
	CHECK(iacp_call(CALL_READ, 0x05, 3, data) == 0, "read failed");
	/* Nothing has been written to these registers, so their reset values tell what a correct read
	   returns. */
	for (i = 0; i < 3; i++)
		CHECK(data[i] == COPROC_REG_RESET(5 + i), "byte %d is %#x", i,
		      data[i]);
	/* A read first sends the register number as a one-byte write. That message is the one left
	   unanswered, so ten of them precede the complete pair at the alternate address. */
	expect_msgs(want, sizeof(want), ADDR_TRIES, MAIN_BUS, 'W', 1, "nak");
	expect_msgs(want, sizeof(want), 1, ALT_BUS, 'W', 1, "ok");
	expect_msgs(want, sizeof(want), 1, ALT_BUS, 'R', 3, "ok");
	TRY(bus_expect(want));
	log_collect();
	TRY(log_expect(" write addr fail! retry>=10", 1, LOG_ALERT));
	/* The inner search gives the index of the retry message and the outer one starts there, which
	   proves the order. A match after another message has an index of at least 1. */
	CHECK(log_find(" try iacp alt addr 20",
		       log_find(" write addr fail! retry>=10", 0)) > 0,
	      "no switch after the tenth failure");
	/* An unanswered register message belongs to the read path, which reports it with its own text. */
	CHECK(log_count(" tallis_write fail! ") == 0, "write failures logged");

	log_mark();
	CHECK(iacp_call(CALL_IOCTL_READ, 0x05, 3, data) == 0, "second read");
	want[0] = '\0';
	expect_msgs(want, sizeof(want), 1, ALT_BUS, 'W', 1, "ok");
	expect_msgs(want, sizeof(want), 1, ALT_BUS, 'R', 3, "ok");
	TRY(bus_expect(want));
	return check_no_fallback_messages();
}

/* Once the main address answered, a silent chip gets no fallback. */
static int case_main_address_settles(void)
{
	unsigned char data[1] = { 0x5a };
	char want[1024] = "";

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	CHECK(iacp_call(CALL_IOCTL_WRITE, 0x20, 1, data) == 0, "write failed");
	CHECK(iacp_call(CALL_IOCTL_READ, 0x20, 1, data) == 0, "read failed");
	log_collect();
	/* Two accesses succeeded, yet the message belongs to the first alone. */
	CHECK(log_count("iacp use main addr 22") == 1, "message count %d",
	      log_count("iacp use main addr 22"));

	/* Decimal 16 is 0x10, the alternate address. A driver that wrongly fell back would find the
	   chip there and succeed, so the failures below prove that it stayed. */
	CHECK(param_set(COPROC_MOD, "chip_addr", "16") == 0, "chip not moved");
	/* Drops the two successful transfers above, which the list of expected messages does not
	   cover. */
	bus_log_clear();
	log_mark();
	CHECK(iacp_call(CALL_IOCTL_WRITE, 0x20, 1, data) == -EPERM,
	      "write to a silent chip did not fail with EPERM");
	expect_msgs(want, sizeof(want), ADDR_TRIES, MAIN_BUS, 'W', 2, "nak");
	TRY(bus_expect(want));

	CHECK(iacp_call(CALL_READ, 0x20, 1, data) == -EPERM,
	      "read of a silent chip did not fail with EPERM");
	want[0] = '\0';
	expect_msgs(want, sizeof(want), ADDR_TRIES, MAIN_BUS, 'W', 1, "nak");
	TRY(bus_expect(want));
	log_collect();
	/* The log since the mark covers both the failed write and the failed read; the message is
	   expected once for the two. */
	CHECK(log_count(" write addr fail! retry>=10") == 1, "retry message");
	return check_no_fallback_messages();
}

/* A chip answering nowhere: both addresses once, then only the alternate. */
static int case_chip_silent(void)
{
	unsigned char data[1] = { 1 };
	char want[1024] = "";

	CHECK(iacp_setup("", NOWHERE_BUS) == 0, "load failed");
	CHECK(iacp_call(CALL_WRITE, 0x01, 1, data) == -EPERM, "write passed");
	/* One call makes twenty attempts, ten at each address, before it returns -EPERM. */
	expect_msgs(want, sizeof(want), ADDR_TRIES, MAIN_BUS, 'W', 2, "nak");
	expect_msgs(want, sizeof(want), ADDR_TRIES, ALT_BUS, 'W', 2, "nak");
	TRY(bus_expect(want));
	log_collect();
	CHECK(log_count(" try iacp alt addr 20") == 1, "switch message");
	CHECK(log_count(" tallis_write fail! ") == 2 * ADDR_TRIES,
	      "%d failures", log_count(" tallis_write fail! "));

	log_mark();
	/* The switch holds although the alternate address did not answer either: this call makes ten
	   attempts there and does not go back to the main address. */
	CHECK(iacp_call(CALL_IOCTL_WRITE, 0x01, 1, data) == -EPERM,
	      "second write passed");
	want[0] = '\0';
	expect_msgs(want, sizeof(want), ADDR_TRIES, ALT_BUS, 'W', 2, "nak");
	TRY(bus_expect(want));
	return check_no_fallback_messages();
}

/* Bus faults at the chip's own address are retried there. */
struct fault_row {
	const char *name;
	const char *param;	/* stand-in parameter that injects faults */
	/* Must be a single digit: it is written to the parameter as text, and run_fault_row() takes
	   the number from its first character. */
	const char *count;
	enum iacp_call how;
	int result;
	/* Zero in write rows, which expect no register and data pairs. */
	int rounds;		/* read rounds (register + data message) */
	const char *message;	/* logged once, or NULL */
};

/* The rows sit at the retry limits. Nine faults leave the tenth write attempt to succeed, four
   leave the fifth read round, and five use up all the read rounds. */
static const struct fault_row fault_rows[] = {
	{ "write_survives_9_faults", "fail_transfers", "9", CALL_WRITE, 0, 0,
	  "iacp use main addr 22" },
	{ "read_survives_4_read_faults", "fail_reads", "4", CALL_READ, 0, 5,
	  "iacp use main addr 22" },
	{ "read_gives_up_after_5_read_faults", "fail_reads", "5", CALL_READ,
	  -EPERM, 5, " read addr fail! r_retry>=5" },
};

static int run_fault_row(const struct fault_row *r)
{
	unsigned char data[2] = { 7, 8 };
	char want[2048] = "";
	int i, faults = r->count[0] - '0';

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	/* The faults are set after the setup, so they strike the transfers of the call under test. */
	CHECK(param_set(COPROC_MOD, r->param, r->count) == 0, "no %s", r->param);
	log_mark();
	CHECK(iacp_call(r->how, 0x30, 2, data) == r->result, "unexpected result");
	/* A write repeats its whole message, so nine faults show as nine failed messages and one good
	   one, all at the main address. */
	if (r->how == CALL_WRITE) {
		expect_msgs(want, sizeof(want), faults, MAIN_BUS, 'W', 3, "fail");
		expect_msgs(want, sizeof(want), 1, MAIN_BUS, 'W', 3, "ok");
	}
	/* A failed data message repeats the whole round, register message included. With 4 faults and
	   5 rounds, the reads of rounds 0 to 3 fail and that of round 4 succeeds; with 5 faults all
	   five fail. */
	for (i = 0; i < r->rounds; i++) {
		expect_msgs(want, sizeof(want), 1, MAIN_BUS, 'W', 1, "ok");
		expect_msgs(want, sizeof(want), 1, MAIN_BUS, 'R', 2,
			    i < faults ? "fail" : "ok");
	}
	TRY(bus_expect(want));
	log_collect();
	TRY(log_expect(r->message, 1, LOG_ALERT));
	/* A failing transfer must not be taken for an absent chip. */
	CHECK(log_find_prefix(" try iacp alt addr") < 0, "fell back");
	return 0;
}

/* Every pairing of write and read calls carries the record's bytes. */
struct rw_row {
	const char *name;
	enum iacp_call write_how, read_how;
	/* run_rw_row() also looks at the registers just before and just after the range, so reg must
	   be at least 1 and reg + len at most 255. Its buffers limit len to 32. */
	unsigned char reg, len;
};

static const struct rw_row rw_rows[] = {
	{ "write_then_read", CALL_WRITE, CALL_READ, 0x20, 4 },
	{ "ioctl_write_then_ioctl_read", CALL_IOCTL_WRITE, CALL_IOCTL_READ,
	  0x30, 4 },
	{ "write_29_bytes_then_ioctl_read", CALL_WRITE, CALL_IOCTL_READ, 0x40,
	  IACP_MAX_WRITE_LEN },
	{ "ioctl_write_then_read", CALL_IOCTL_WRITE, CALL_READ, 0xe0, 16 },
};

/* Plain read() and write() log a banner, the register, the length and the data bytes, while the
   ioctls must log none of the first three. The flag therefore doubles as the expected count, 1 or
   0. */
static int check_verbose_log(enum iacp_call how, const char *banner,
			     const unsigned char *data, unsigned char len,
			     unsigned char reg)
{
	int verbose = how == CALL_READ || how == CALL_WRITE;
	char line[64];
	int i;

	log_collect();
	TRY(log_expect(banner, verbose, LOG_ALERT));
	/* Register and length are printed in decimal: register 0x20 gives " reg:32". */
	snprintf(line, sizeof(line), " reg:%d", reg);
	CHECK(log_count(line) == verbose, "no \"%s\"", line);
	snprintf(line, sizeof(line), " len:%d", len);
	CHECK(log_count(line) == verbose, "no \"%s\"", line);
	for (i = 0; i < len && verbose; i++) {
		/* The width pads with spaces, not zeros: byte 1 is looked for as " data:0x  1". */
		snprintf(line, sizeof(line), " data:0x%3x", data[i]);
		CHECK(log_count(line) >= 1, "no \"%s\"", line);
	}
	return 0;
}

static int run_rw_row(const struct rw_row *r)
{
	unsigned char data[32], back[32], regs[256];
	char want[256] = "";
	int i;

	/* Gives 1, 8, 15 and so on up to 197 for the 29th byte. The values are distinct and nonzero,
	   so swapped, shifted or missing bytes show up. */
	for (i = 0; i < r->len; i++)
		data[i] = (unsigned char)(i * 7 + 1);
	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	log_mark();
	CHECK(iacp_call(r->write_how, r->reg, r->len, data) == 0, "write failed");
	/* The extra byte is the register number. */
	expect_msgs(want, sizeof(want), 1, MAIN_BUS, 'W', r->len + 1, "ok");
	TRY(bus_expect(want));
	TRY(check_verbose_log(r->write_how, " write .................. ", data,
			      r->len, r->reg));
	CHECK(bus_regs(regs) == 0, "registers unreadable");
	CHECK(memcmp(regs + r->reg, data, r->len) == 0, "chip holds other bytes");
	/* The registers on either side must keep their reset values, which catches a write that starts
	   one early or runs one too long. */
	CHECK(regs[r->reg - 1] == COPROC_REG_RESET(r->reg - 1) &&
	      regs[r->reg + r->len] == COPROC_REG_RESET(r->reg + r->len),
	      "neighbouring registers changed");

	log_mark();
	/* Bytes the read fails to deliver stay zero and cannot match the pattern. */
	memset(back, 0, sizeof(back));
	CHECK(iacp_call(r->read_how, r->reg, r->len, back) == 0, "read failed");
	CHECK(memcmp(back, data, r->len) == 0, "read other bytes");
	want[0] = '\0';
	expect_msgs(want, sizeof(want), 1, MAIN_BUS, 'W', 1, "ok");
	expect_msgs(want, sizeof(want), 1, MAIN_BUS, 'R', r->len, "ok");
	TRY(bus_expect(want));
	return check_verbose_log(r->read_how, " read .................. ", back,
				 r->len, r->reg);
}

/*
 * The record and the bytes it points to may sit at any address, as in a
 * packed message buffer of user space: here all of them at odd addresses.
 * One write and one read back through such a record on an open fd.
 */
static int odd_record_pair(int fd, enum iacp_call write_how,
			   enum iacp_call read_how, unsigned char first)
{
	/* The alignment fixes the base at an even address, so the offsets 1, 3, 5 and 17 below are
	   certain to be odd. */
	unsigned char buf[64] __attribute__((aligned(8)));
	unsigned char *reg = buf + 1, *len = buf + 3, *data = buf + 5;
	unsigned char *rec_at = buf + 17;
	struct iacp_xfer rec = { reg, len, data };
	long ret;
	int k;

	/* Copied as bytes, since storing through a misaligned struct pointer is undefined in C. */
	memcpy(rec_at, &rec, sizeof(rec));
	*reg = first;
	*len = 3;
	for (k = 0; k < 3; k++)
		data[k] = (unsigned char)(first + k);
	ret = iacp_call_record(fd, write_how, rec_at);
	CHECK(ret == 0, "write gave %ld", ret);
	/* The values written are nonzero, so the read has to fill the bytes in again to pass. */
	memset(data, 0, 3);
	ret = iacp_call_record(fd, read_how, rec_at);
	CHECK(ret == 0, "read gave %ld", ret);
	for (k = 0; k < 3; k++)
		CHECK(data[k] == first + k, "byte %d read back as %#x", k,
		      data[k]);
	/* The write carries the register and three bytes, four in all; the read is a one-byte register
	   message and three bytes back. */
	return bus_expect("11 W 4 ok|11 W 1 ok|11 R 3 ok|");
}

static int case_records_at_odd_addresses(void)
{
	int fd, ret;

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	fd = open(IACP_DEV, O_RDWR);
	CHECK(fd >= 0, "cannot open " IACP_DEV);
	ret = odd_record_pair(fd, CALL_WRITE, CALL_IOCTL_READ, 0x51);
	/* The second pair swaps the kinds of call and uses registers 0x63 to 0x65, so values left by
	   the first pair cannot satisfy it. It is skipped after a failure, and the descriptor is
	   closed either way. */
	if (!ret)
		ret = odd_record_pair(fd, CALL_IOCTL_WRITE, CALL_READ, 0x63);
	close(fd);
	return ret;
}

/* Lengths at the edges: 0, the longest write and past it, the longest read. */
struct len_row {
	const char *name;
	enum iacp_call how;
	int len;
	int result;
	const char *bus;	/* the messages the bus sees */
};

/* A write of length 0 still sends the register byte, and a read of length 0 still sends both
   messages. Lengths past the longest write of 29 are refused with -EINVAL. */
static const struct len_row len_rows[] = {
	{ "write_len_0", CALL_WRITE, 0, 0, "11 W 1 ok|" },
	{ "ioctl_read_len_0", CALL_IOCTL_READ, 0, 0, "11 W 1 ok|11 R 0 ok|" },
	{ "write_len_30_refused", CALL_WRITE, 30, -EINVAL, "" },
	{ "ioctl_write_len_255_refused", CALL_IOCTL_WRITE, 255, -EINVAL, "" },
	{ "read_len_255", CALL_READ, 255, 0, "11 W 1 ok|11 R 255 ok|" },
};

static int run_len_row(const struct len_row *r)
{
	unsigned char data[256], before[256], after[256];
	int i;

	/* The fill value marks the bytes that the driver leaves alone. */
	memset(data, 0xee, sizeof(data));
	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	CHECK(bus_regs(before) == 0, "registers unreadable");
	CHECK(iacp_call(r->how, 0, r->len, data) == r->result, "unexpected result");
	TRY(bus_expect(r->bus));
	CHECK(bus_regs(after) == 0, "registers unreadable");
	/* No row may alter the chip: the writes here are refused or carry no data. */
	CHECK(memcmp(before, after, sizeof(after)) == 0, "chip registers changed");
	/* In the 255-byte read, bytes 0 to 254 hold reset values and byte 255 must still be 0xee, so
	   the driver copied no more than asked. */
	for (i = 0; i < 256 && r->how == CALL_READ; i++)
		CHECK(data[i] == (i < r->len ? COPROC_REG_RESET(i) : 0xee),
		      "byte %d is %#x", i, data[i]);
	return 0;
}

static int case_unknown_ioctl(void)
{
	/* A command number encodes direction, type, number and argument size, so entries that share a
	   letter and number still differ in direction or size. */
	static const unsigned long cmds[] = {
		0, _IO('I', 3), _IOW('I', 1, int), _IOR('I', 2, int),
		_IOW('I', 2, long long),
	};
	unsigned char reg = 0x10, len = 2, data[2] = { 1, 2 };
	/* The record itself is valid, so the command number alone decides the outcome. */
	struct iacp_xfer rec = { &reg, &len, data };
	size_t i;
	int fd;

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	fd = open(IACP_DEV, O_RDWR);
	CHECK(fd >= 0, "cannot open " IACP_DEV);
	for (i = 0; i < sizeof(cmds) / sizeof(cmds[0]); i++) {
		int ret = ioctl(fd, cmds[i], &rec);

		CHECK(ret == 0, "command %#lx gave %d", cmds[i], ret);
	}
	close(fd);
	TRY(bus_expect(""));
	return 0;
}

/* Records that cannot be read from, or written back to, user memory. */
enum bad_part { BAD_RECORD_NULL, BAD_RECORD_UNMAPPED, BAD_REG, BAD_LEN,
		BAD_DATA };

struct bad_row {
	const char *name;
	enum iacp_call how;
	/* The one piece of the record that run_bad_row() spoils; the others stay valid. */
	enum bad_part part;
	const char *bus;
};

/* The ioctl read is the row that reaches the bus: its data is copied out after the transfer, so
   both messages have gone by the time the copy fails. A write has to fetch its data before it can
   send. */
static const struct bad_row bad_rows[] = {
	{ "read_null_record", CALL_READ, BAD_RECORD_NULL, "" },
	{ "write_null_record", CALL_WRITE, BAD_RECORD_NULL, "" },
	{ "ioctl_read_null_record", CALL_IOCTL_READ, BAD_RECORD_NULL, "" },
	{ "ioctl_write_unmapped_record", CALL_IOCTL_WRITE, BAD_RECORD_UNMAPPED,
	  "" },
	{ "write_bad_register_pointer", CALL_WRITE, BAD_REG, "" },
	{ "read_null_length_pointer", CALL_READ, BAD_LEN, "" },
	{ "write_bad_data_pointer", CALL_WRITE, BAD_DATA, "" },
	{ "ioctl_read_bad_data_pointer", CALL_IOCTL_READ, BAD_DATA,
	  "11 W 1 ok|11 R 2 ok|" },
};

static int run_bad_row(const struct bad_row *r)
{
	unsigned char reg = 0x10, len = 2, data[2] = { 1, 2 };
	struct iacp_xfer rec = { &reg, &len, data };
	/* A mapped page without access rights: a non-null pointer on which every user access faults. */
	void *hole = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS,
			  -1, 0);
	void *target = &rec;
	long ret;
	int fd, err;

	CHECK(hole != MAP_FAILED, "no inaccessible page");
	if (r->part == BAD_RECORD_NULL)
		target = NULL;
	else if (r->part == BAD_RECORD_UNMAPPED)
		target = hole;
	else if (r->part == BAD_REG)
		rec.reg = hole;
	else if (r->part == BAD_LEN)
		rec.len = NULL;
	else
		rec.data = hole;

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	fd = open(IACP_DEV, O_RDWR);
	CHECK(fd >= 0, "cannot open " IACP_DEV);
	log_mark();
	ret = iacp_call_record(fd, r->how, target);
	/* Saved before close() and munmap() can change it. */
	err = errno;
	close(fd);
	munmap(hole, 4096);
	/* These failures are reported as EPERM, not as the usual EFAULT. */
	CHECK(ret == -1 && err == EPERM, "result %ld errno %d", ret, err);
	TRY(bus_expect(r->bus));
	log_collect();
	CHECK(log_count("user space data error!!") == 1, "no data error message");
	return 0;
}

/*
 * The open mode: a descriptor opened read-only reads but does not write a
 * register, as write() on it is refused by the kernel itself.
 */
struct mode_row {
	const char *name;
	int flags;
	enum iacp_call how;
	int result;
	const char *bus;
};

/* The kernel refuses write() on a read-only descriptor before the driver is called. It makes no
   such check for ioctl(), so the driver has to refuse the writing ioctl itself, with the same
   EBADF. */
static const struct mode_row mode_rows[] = {
	{ "read_only_ioctl_write_refused", O_RDONLY, CALL_IOCTL_WRITE, -EBADF,
	  "" },
	{ "read_only_write_refused", O_RDONLY, CALL_WRITE, -EBADF, "" },
	{ "read_only_ioctl_read", O_RDONLY, CALL_IOCTL_READ, 0,
	  "11 W 1 ok|11 R 2 ok|" },
	{ "read_only_read", O_RDONLY, CALL_READ, 0, "11 W 1 ok|11 R 2 ok|" },
	{ "write_only_ioctl_write", O_WRONLY, CALL_IOCTL_WRITE, 0,
	  "11 W 3 ok|" },
};

static int run_mode_row(const struct mode_row *r)
{
	unsigned char data[2] = { 0x66, 0x77 }, before[256], after[256];
	int ret;

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	CHECK(bus_regs(before) == 0, "registers unreadable");
	ret = iacp_call_opened(r->flags, r->how, 0x50, 2, data);
	CHECK(ret == r->result, "result %d, want %d", ret, r->result);
	TRY(bus_expect(r->bus));
	CHECK(bus_regs(after) == 0, "registers unreadable");
	/* The registers must change exactly when a write was allowed. A new row with a successful
	   plain write would need adding to the right-hand side. */
	CHECK((memcmp(before, after, sizeof(after)) != 0) ==
	      (r->how == CALL_IOCTL_WRITE && r->result == 0),
	      "chip registers %schanged",
	      memcmp(before, after, sizeof(after)) ? "" : "not ");
	return 0;
}

/*
 * A read's register message and data message stay together while another
 * process keeps writing other registers.
 */
static int case_transfers_serialised(void)
{
	unsigned char want[4], got[4];
	int i, status;
	pid_t writer;

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	for (i = 0; i < 4; i++)
		want[i] = COPROC_REG_RESET(0x80 + i);
	/* The child writes register 0x40 while the parent reads 0x80 to 0x83. A write slipping between
	   the parent's two messages could move the chip to another register and spoil the bytes read. */
	writer = fork();
	CHECK(writer >= 0, "fork failed");
	if (writer == 0) {
		for (i = 0; i < 400; i++) {
			unsigned char v = (unsigned char)i;

			if (iacp_call(CALL_IOCTL_WRITE, 0x40, 1, &v))
				_exit(1);
			sleep_ms(1);
		}
		/* _exit() keeps the child from flushing stdio buffers copied from the parent or returning
		   into the remaining cases. */
		_exit(0);
	}
	/* A mismatch breaks out instead of returning, so that the writer is stopped and reaped first.
	   The index then tells which read failed, and got still holds its bytes. */
	for (i = 0; i < 12; i++) {
		memset(got, 0, sizeof(got));
		if (iacp_call(CALL_IOCTL_READ, 0x80, 4, got) ||
		    memcmp(got, want, sizeof(want)))
			break;
	}
	kill(writer, SIGTERM);
	waitpid(writer, &status, 0);
	CHECK(i == 12, "read %d returned %02x %02x %02x %02x", i, got[0], got[1],
	      got[2], got[3]);
	/* A writer ended by the signal is accepted; exit status 1 means that one of its own writes
	   failed. */
	CHECK(!WIFEXITED(status) || WEXITSTATUS(status) == 0, "writer failed");
	return 0;
}

/* Unload removes the node, the class and the I2C device and frees the bus. */
static int case_unload_and_reload(void)
{
	unsigned char data[1] = { 9 };
	int fd;

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	/* The load messages are wanted here, so no log_mark() comes between the setup and this call. */
	log_collect();
	/* Messages are compared exactly, so the spelling has to stay that of the driver. */
	TRY(log_expect("Succedded to get adapter 1", 1, LOG_ALERT));
	TRY(log_expect("Succedded to initialize iacp device.", 1, LOG_ALERT));
	CHECK(path_exists("/sys/class/iacp/iacp"), "no class device");
	CHECK(path_exists("/sys/bus/i2c/devices/0-0011"), "no I2C device");
	log_mark();
	CHECK(iacp_call(CALL_WRITE, 1, 1, data) == 0, "write failed");
	log_collect();
	/* One call logs one open and one release, as iacp_call() opens the device for itself. */
	TRY(log_expect(" open iacp ", 1, LOG_ALERT));
	TRY(log_expect(" release iacp ", 1, LOG_ALERT));
	fd = open(IACP_DEV, O_RDWR);
	CHECK(fd >= 0, "cannot open " IACP_DEV);
	/* The open file holds a reference to the module, so the unload has to fail until the
	   descriptor is closed. */
	CHECK(mod_unload("tallis") != 0, "unloaded while the device is open");
	close(fd);
	CHECK(mod_unload("tallis") == 0, "unload failed");
	CHECK(!path_exists(IACP_DEV), IACP_DEV " left behind");
	CHECK(!path_exists("/sys/class/iacp"), "class left behind");
	CHECK(!path_exists("/sys/bus/i2c/devices/0-0011"), "I2C device left");
	/* The bus module can go only after tallis has given up its hold on the adapter. */
	CHECK(mod_unload(COPROC_MOD) == 0, "bus still held by the driver");

	CHECK(iacp_setup("", MAIN_BUS) == 0, "reload failed");
	CHECK(iacp_call(CALL_WRITE, 1, 1, data) == 0, "write after reload");
	log_collect();
	/* The first answered access logs this message, so its return after the reload shows that the
	   settled address did not outlive the module. */
	CHECK(log_count("iacp use main addr 22") == 1,
	      "address state not fresh after reload");
	return 0;
}

/*
 * A second "iacp" device on the bus is left unbound: the driver serves the
 * one chip it created at load, and unloads cleanly afterwards.
 */
static int case_second_device_unbound(void)
{
	unsigned char data[1] = { 3 };
	int bound;

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	/* The I2C core creates a device of that name at 0x12, shown as 0-0012, and offers it to the
	   driver. */
	CHECK(file_write("/sys/bus/i2c/devices/i2c-0/new_device",
			 "iacp 0x12") == 0, "cannot add a second iacp device");
	/* Looked up before the device is deleted, since its directory goes with it. The deletion comes
	   before the check so that a failure leaves no extra device. */
	bound = path_exists("/sys/bus/i2c/devices/0-0012/driver");
	file_write("/sys/bus/i2c/devices/i2c-0/delete_device", "0x12");
	CHECK(!bound, "driver bound to the second device");
	log_collect();
	CHECK(log_find_prefix("Failed to") < 0, "a second probe ran");
	CHECK(iacp_call(CALL_WRITE, 1, 1, data) == 0, "write failed");
	CHECK(mod_unload("tallis") == 0, "unload failed");
	CHECK(!path_exists(IACP_DEV), IACP_DEV " left behind");
	CHECK(!path_exists("/sys/class/iacp"), "class left behind");
	return 0;
}

/*
 * Unbinding the driver while /dev/iacp is open leaves the open file to be
 * closed, its transfers failing with ENODEV and sending nothing; binding
 * again brings the node back.
 */
static int case_unbind_while_open(void)
{
	unsigned char reg = 1, len = 1, data[1] = { 4 };
	struct iacp_xfer rec = { &reg, &len, data };
	long ret;
	int fd, err;

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	fd = open(IACP_DEV, O_RDWR);
	CHECK(fd >= 0, "cannot open " IACP_DEV);
	CHECK(file_write("/sys/bus/i2c/drivers/iacp/unbind", "0-0011") == 0,
	      "cannot unbind");
	CHECK(!path_exists(IACP_DEV), IACP_DEV " left after unbind");
	/* Uses the descriptor opened before the unbind, as the node can no longer be opened. */
	ret = iacp_call_record(fd, CALL_WRITE, &rec);
	err = errno;
	close(fd);
	CHECK(ret == -1 && err == ENODEV, "write after unbind gave %ld, errno %d",
	      ret, err);
	TRY(bus_expect(""));
	CHECK(file_write("/sys/bus/i2c/drivers/iacp/bind", "0-0011") == 0,
	      "cannot bind again");
	/* This call opens the new node, which shows that it works and not just that it exists. */
	CHECK(iacp_call(CALL_WRITE, 1, 1, data) == 0, "write after binding");
	CHECK(mod_unload("tallis") == 0, "unload failed");
	return 0;
}

/* Takes no arguments so that run_limited() can run it in a child; unload_tallis() has the same
   form for the same reason. */
static int remove_bus(void)
{
	return file_write(COPROC_DEBUGFS "remove_adapter", "1");
}

static int unload_tallis(void)
{
	return mod_unload("tallis");
}

/* Applies to each step, so a case with two hanging steps waits about twenty seconds. */
#define STEP_LIMIT_MS	10000

/*
 * Bus 0 goes away under the driver, as when the I2C controller's driver is
 * unbound: the removal finishes, a /dev/iacp opened before fails its calls
 * with ENODEV, and tallis unloads cleanly afterwards. The removal and the
 * unload run in children, so that a hang or an oops fails the case, not the
 * guest program.
 */
static int case_bus_removed_while_open(void)
{
	static const enum iacp_call calls[] = { CALL_READ, CALL_WRITE,
						CALL_IOCTL_READ,
						CALL_IOCTL_WRITE };
	unsigned char reg = 0x10, len = 1, data[1] = { 5 };
	struct iacp_xfer rec = { &reg, &len, data };
	int fd, removed, unloaded, i, errs[4];
	long results[4];

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	fd = open(IACP_DEV, O_RDWR);
	CHECK(fd >= 0, "cannot open " IACP_DEV);
	/* Shows that the descriptor works beforehand, so that a later ENODEV comes from the removal. */
	CHECK(iacp_call_record(fd, CALL_WRITE, &rec) == 0, "write failed");
	log_mark();
	/* The descriptor stays open in this process during the removal, while run_limited() closes the
	   child's copy. */
	removed = run_limited(remove_bus, STEP_LIMIT_MS);
	/* Results are stored and checked later, because the descriptor must be closed and the unload
	   tried whatever the calls return. */
	for (i = 0; i < 4; i++) {
		/* Cleared so that ENODEV left by the previous call cannot pass for this one's. */
		errno = 0;
		results[i] = iacp_call_record(fd, calls[i], &rec);
		errs[i] = errno;
	}
	/* Has to come before the unload, which an open file would make fail. */
	close(fd);
	unloaded = run_limited(unload_tallis, STEP_LIMIT_MS);
	log_collect();

	/* The removal is checked first, since the failures tested after it may merely follow from it. */
	CHECK(removed == 0, "removing bus 0 gave %d%s", removed,
	      removed == -ETIMEDOUT ? " (still waiting)" : "");
	CHECK(!path_exists("/sys/bus/i2c/devices/0-0011"), "I2C device left");
	CHECK(!path_exists(IACP_DEV), IACP_DEV " left behind");
	for (i = 0; i < 4; i++)
		CHECK(results[i] == -1 && errs[i] == ENODEV,
		      "call %d on the open file gave %ld, errno %d", i,
		      results[i], errs[i]);
	CHECK(unloaded == 0, "unloading tallis gave %d%s", unloaded,
	      unloaded == -ECHILD ? " (killed)" : "");
	CHECK(log_find_prefix("BUG") < 0 && log_find_prefix("Oops") < 0,
	      "kernel oops: %s",
	      log_find_prefix("BUG") >= 0 ? "BUG" : "Oops");
	CHECK(!path_exists("/sys/module/tallis"), "tallis still loaded");
	CHECK(mod_unload(COPROC_MOD) == 0, "bus stand-in does not unload");
	return 0;
}

#ifdef __x86_64__
#define COMPAT_CLIENT	"/iacp-client32"

/*
 * A 32-bit process on the 64-bit kernel: the client (guest32/) writes and
 * reads registers through write(), read() and both ioctls with its 12-byte
 * records and prints what went wrong; the bus and the chip show the same.
 */
static int case_32bit_client(void)
{
	char out[512] = "";
	unsigned char regs[256];
	int pipefd[2], status, i;
	ssize_t n, got = 0;
	pid_t child;

	CHECK(iacp_setup("", MAIN_BUS) == 0, "load failed");
	CHECK(path_exists(COMPAT_CLIENT), "no " COMPAT_CLIENT);
	CHECK(pipe(pipefd) == 0, "no pipe");
	child = fork();
	CHECK(child >= 0, "fork failed");
	if (child == 0) {
		dup2(pipefd[1], STDOUT_FILENO);
		execl(COMPAT_CLIENT, COMPAT_CLIENT, (char *)NULL);
		/* Reached when the client cannot be started; the exit status check below then fails the
		   case. */
		_exit(127);
	}
	/* The parent's copy of the write end must go, or read() would never see end of file after the
	   client exits. */
	close(pipefd[1]);
	/* Keeps at most 511 bytes, leaving room for the terminator that the failure message needs. */
	while (got < (ssize_t)sizeof(out) - 1 &&
	       (n = read(pipefd[0], out + got, sizeof(out) - 1 - got)) > 0)
		got += n;
	out[got] = '\0';
	/* Closed before the wait, so a client with more output gets an error or a signal instead of
	   blocking on a full pipe. */
	close(pipefd[0]);
	CHECK(waitpid(child, &status, 0) == child, "client lost");
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0,
	      "client (status %#x): %s", status, out);
	/* Two write and read pairs: four data bytes and then three, each write one byte longer for the
	   register number. */
	TRY(bus_expect("11 W 5 ok|11 W 1 ok|11 R 4 ok|"
		       "11 W 4 ok|11 W 1 ok|11 R 3 ok|"));
	CHECK(bus_regs(regs) == 0, "registers unreadable");
	/* Registers 0x20 to 0x23 must hold 0x21 to 0x24, each one more than its own number. */
	for (i = 0; i < 4; i++)
		CHECK(regs[0x20 + i] == 0x21 + i, "register %#x is %#x",
		      0x20 + i, regs[0x20 + i]);
	for (i = 0; i < 3; i++)
		CHECK(regs[0x30 + i] == 0x31 + i, "register %#x is %#x",
		      0x30 + i, regs[0x30 + i]);
	return 0;
}
#endif

/* Load fails, and leaves nothing behind, without the bus or the device. */
static int case_load_without_bus(void)
{
	iacp_teardown();
	/* Without iacp_setup() the case sets the mark itself, just before the load whose message it
	   wants. */
	log_mark();
	CHECK(mod_load("tallis", "") == -ENODEV, "loaded without bus 0");
	log_collect();
	CHECK(log_count("get adapter err!!") == 1, "no adapter message");
	CHECK(!path_exists("/sys/module/tallis"), "module left loaded");
	return 0;
}

/* Puts a device of another name at 0x11 before tallis loads. The I2C core allows one device per
   address, so creating the driver's own fails with EBUSY and the load has to undo what it had
   done. */
static int case_load_with_address_taken(void)
{
	int ret;

	iacp_teardown();
	CHECK(mod_load(COPROC_MOD, "") == 0, "bus did not load");
	CHECK(file_write("/sys/bus/i2c/devices/i2c-0/new_device",
			 "other 0x11") == 0, "cannot occupy 0x11");
	log_mark();
	ret = mod_load("tallis", "");
	/* Removed before the result is checked, so that a failed check leaves the address free. */
	file_write("/sys/bus/i2c/devices/i2c-0/delete_device", "0x11");
	CHECK(ret == -EBUSY, "load gave %d", ret);
	log_collect();
	CHECK(log_find_prefix("Failed to create the iacp device at 0x11") >= 0,
	      "no device message");
	CHECK(!path_exists("/sys/module/tallis"), "module left loaded");
	/* Unloading succeeds only if the failed load released the adapter. */
	CHECK(mod_unload(COPROC_MOD) == 0, "bus still held after failed load");
	return 0;
}

/* A failed case is counted and the next one still runs, as each prepares the modules it needs. The
   bus removal comes last because a child stuck in it could leave modules that no later case can
   unload. */
void iacp_run_cases(void)
{
	RUN_ROWS(addr_rows, run_addr_row);
	guest_result(GROUP, "read_falls_back", case_read_falls_back());
	guest_result(GROUP, "main_address_settles", case_main_address_settles());
	guest_result(GROUP, "chip_silent", case_chip_silent());
	RUN_ROWS(fault_rows, run_fault_row);
	RUN_ROWS(rw_rows, run_rw_row);
	RUN_ROWS(len_rows, run_len_row);
	guest_result(GROUP, "records_at_odd_addresses",
		     case_records_at_odd_addresses());
	guest_result(GROUP, "unknown_ioctl", case_unknown_ioctl());
	RUN_ROWS(bad_rows, run_bad_row);
	RUN_ROWS(mode_rows, run_mode_row);
#ifdef __x86_64__
	guest_result(GROUP, "32bit_client", case_32bit_client());
#endif
	guest_result(GROUP, "transfers_serialised", case_transfers_serialised());
	guest_result(GROUP, "unload_and_reload", case_unload_and_reload());
	guest_result(GROUP, "second_device_unbound",
		     case_second_device_unbound());
	guest_result(GROUP, "unbind_while_open", case_unbind_while_open());
	guest_result(GROUP, "load_without_bus", case_load_without_bus());
	guest_result(GROUP, "load_with_address_taken",
		     case_load_with_address_taken());
	guest_result(GROUP, "bus_removed_while_open",
		     case_bus_removed_while_open());
	iacp_teardown();
}
