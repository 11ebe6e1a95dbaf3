/* Cases for chgmode on the USB host driver stand-in. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <sys/wait.h>
#include <unistd.h>
#include "cases.h"
#include "guest.h"

/* RUN_ROWS in cases.h expands GROUP where it is used, so it must be defined before the tables are
   run. */
#define GROUP		"chgmode"
#define HOST_MOD	"kx_usb_host"
#define HOST_DEBUGFS	"/sys/kernel/debug/kx_usb_host/"
#define BC_SWITCH	"/sys/module/chgmode/bc_switch"
/* The low byte 0x01 makes partial updates visible: load turns word 16 into 0x5a5a5a18 (bit 0
   cleared, 0x18 set) and CDP turns word 24 into 0x5a5a5a81 (0x80 set), with the upper bytes kept. */
#define REG_FILL	0x5a5a5a01u	/* every word of the stand-in's window */
#define MAX_REGS	32
#define SEMS_FREE	"uphy_init 1\nreset0 1\nreset1 1\nreset2 1\nreset3 1\n"

/* chgmode comes before the host module it is loaded on, the same order in which
   case_unload_and_reload unloads them. */
static const char *const chg_modules[] = { "chgmode", HOST_MOD, NULL };

/* A snapshot of the register file: name[i] and value[i] belong together, and only the first n
   entries are valid. */
struct kx_regs {
	int n;
	char name[MAX_REGS][16];
	unsigned int value[MAX_REGS];
};

/* Reads the stand-in's "<name> = 0x<value>" lines. */
static int regs_read(struct kx_regs *r)
{
	char text[2048], *line, *save = NULL;

	CHECK(file_read(HOST_DEBUGFS "registers", text, sizeof(text)) > 0,
	      "registers unreadable");
	r->n = 0;
	for (line = strtok_r(text, "\n", &save); line && r->n < MAX_REGS;
	     line = strtok_r(NULL, "\n", &save)) {
		/* The width 15 leaves room for the terminator in name. A line that does not parse leaves n
		   alone, so the next line reuses its slot. */
		if (sscanf(line, "%15s = %x", r->name[r->n], &r->value[r->n]) == 2)
			r->n++;
	}
	/* The fixed count keeps a lost or malformed line from silently shrinking the comparison in
	   regs_expect(). */
	CHECK(r->n == 17, "%d registers listed", r->n);
	return 0;
}

/*
 * Compares the registers with before, except the words named in changes
 * ("port0_w16=0x19 reset_ctrl=0x01400140"), which must hold those values.
 */
static int regs_expect(const struct kx_regs *before, const char *changes)
{
	struct kx_regs want = *before, now;
	char list[512], *tok, *save = NULL;
	int i, found;

	/* strtok_r() writes into its input, and changes may be a string literal, so a copy is cut up. */
	snprintf(list, sizeof(list), "%s", changes);
	for (tok = strtok_r(list, " ", &save); tok;
	     tok = strtok_r(NULL, " ", &save)) {
		/* Each word must have the form name=value; cutting at the '=' leaves the name in tok and
		   the value at eq + 1. */
		char *eq = strchr(tok, '=');

		*eq = '\0';
		for (i = 0, found = 0; i < want.n; i++)
			if (strcmp(want.name[i], tok) == 0) {
				want.value[i] = strtoul(eq + 1, NULL, 0);
				found = 1;
			}
		/* A misspelt name in a table fails here instead of leaving its change unchecked. */
		CHECK(found, "no register %s", tok);
	}
	TRY(regs_read(&now));
	/* Registers that changes does not name are compared too, so a stray write to another port is
	   caught. Entries are matched by index, which relies on both snapshots listing the registers
	   in the same order. */
	for (i = 0; i < want.n; i++)
		CHECK(now.value[i] == want.value[i], "%s is %#x, want %#x",
		      now.name[i], now.value[i], want.value[i]);
	return 0;
}

/* Rebuilds the state before chgmode was loaded, keeping the names and order of a snapshot that
   could only be taken after the load. */
static void regs_filled(struct kx_regs *r)
{
	int i;

	for (i = 0; i < r->n; i++)
		r->value[i] = REG_FILL;
}

static int sems_free(void)
{
	char text[256];

	CHECK(file_read(HOST_DEBUGFS "semaphores", text, sizeof(text)) > 0,
	      "semaphores unreadable");
	CHECK(strcmp(text, SEMS_FREE) == 0, "semaphores held: %s", text);
	return 0;
}

/* Fresh host stand-in with the given ports in use, chgmode loaded on it. */
static int chg_setup(int enabled, const char *params, struct kx_regs *loaded)
{
	char args[32];

	/* Unloading both modules first gives the case a new host module, free of registers and
	   semaphores left by the previous case. */
	mod_unload_all(chg_modules);
	snprintf(args, sizeof(args), "kx_port_enabled=%d", enabled);
	CHECK(mod_load(HOST_MOD, args) == 0, "host stand-in did not load");
	/* The mark lies between the two loads, so run_load_row() can look for the messages of
	   chgmode's own load. */
	log_mark();
	CHECK(mod_load("chgmode", params) == 0, "chgmode did not load");
	/* This snapshot already contains what load wrote to ports 0 and 1; later changes are measured
	   against it. */
	return regs_read(loaded);
}

/* Each "name=value" of list written to a chgmode parameter in sysfs. */
static int params_set(const char *list)
{
	char copy[256], *tok, *save = NULL;

	snprintf(copy, sizeof(copy), "%s", list);
	/* An empty list yields no words, so a row without later parameters sets nothing and succeeds. */
	for (tok = strtok_r(copy, " ", &save); tok;
	     tok = strtok_r(NULL, " ", &save)) {
		char *eq = strchr(tok, '=');

		*eq = '\0';
		CHECK(param_set("chgmode", tok, eq + 1) == 0, "cannot set %s", tok);
	}
	return 0;
}

/* Every message of list ("a|b") logged once at notice level. */
static int notices_logged(const char *list)
{
	char copy[256], *msg, *save = NULL;

	snprintf(copy, sizeof(copy), "%s", list);
	/* The messages themselves contain spaces and commas, hence the '|' between them. */
	for (msg = strtok_r(copy, "|", &save); msg;
	     msg = strtok_r(NULL, "|", &save)) {
		TRY(log_expect(msg, 1, LOG_NOTICE));
	}
	return 0;
}

/* Load prepares the PHYs of ports 0 and 1 where they are in use. */
struct load_row {
	const char *name;
	int enabled;
	int prepared;	/* mask of the ports load sets up */
};

static const struct load_row load_rows[] = {
	{ "load_prepares_ports_0_1", 0x3, 0x3 },
	{ "load_prepares_port_0", 0x1, 0x1 },
	{ "load_prepares_port_1", 0x2, 0x2 },
	{ "load_leaves_ports_2_3", 0xc, 0x0 },
	{ "load_without_ports", 0x0, 0x0 },
};

static int run_load_row(const struct load_row *r)
{
	struct kx_regs fill;
	char changes[512] = "", msg[32], text[16];
	int p;

	TRY(chg_setup(r->enabled, "", &fill));
	regs_filled(&fill);
	log_collect();
	for (p = 0; p < 4; p++) {
		/* The shift binds tighter than the mask: prepared 0x2 gives 1 for port 1 and 0 for the
		   others. Ports with 0 must have logged no init message. */
		int on = r->prepared >> p & 1;

		snprintf(msg, sizeof(msg), "port %d bc init", p);
		CHECK(log_count(msg) == on, "\"%s\" logged %d times", msg,
		      log_count(msg));
		if (on) {
			TRY(notices_logged(msg));
			/* Appends to what earlier ports added; the trailing space is harmless because
			   strtok_r() skips it. */
			snprintf(changes + strlen(changes),
				 sizeof(changes) - strlen(changes),
				 "port%d_w16=0x5a5a5a18 port%d_w17=0x92 port%d_w3=0x17 ",
				 p, p, p);
		}
	}
	TRY(regs_expect(&fill, changes));
	TRY(sems_free());
	CHECK(file_read(BC_SWITCH, text, sizeof(text)) == 0,
	      "bc_switch missing or not empty");
	/* 147 is 0x93, the word 17 value that the DCP rows below expect. */
	CHECK(file_read("/sys/module/chgmode/parameters/dcp_cfg17_value", text,
			sizeof(text)) > 0 && strcmp(text, "147\n") == 0,
	      "dcp_cfg17_value default %s", text);
	return 0;
}

/* Writes to bc_switch, each on freshly prepared ports. */
struct write_row {
	const char *name;
	int enabled;
	const char *text;
	int result;
	const char *changes;
	const char *notices;
};

/* The rows show the value's layout: bits 0-1 pick the port, bits 8-9 the mode (0 CDP, 1 DCP, 2
   SDP, 3 none). So 0x10105 means port 1 and DCP. The reset_ctrl value is 0x01400140 shifted left
   by the port number, giving 0x0a000a00 for port 3. A port not in use still gives a successful
   write, but changes no register. */
static const struct write_row write_rows[] = {
	{ "0x100_port0_dcp", 0xf, "0x100", 0,
	  "reset_ctrl=0x01400140 port0_w16=0 port0_w17=0x93",
	  "BC switch 100 1|Enable port 0 DCP" },
	{ "0x1_port1_cdp", 0xf, "0x1", 0,
	  "reset_ctrl=0x02800280 port1_w16=0x19 port1_w17=0x92 port1_w24=0x5a5a5a81",
	  "BC switch 1 0|Enable port 1 CDP" },
	{ "0x201_port1_sdp", 0xf, "0x201\n", 0,
	  "reset_ctrl=0x02800280 port1_w16=0 port1_w17=0",
	  "BC switch 201 2|Enable port 1 SDP" },
	{ "0x300_no_mode", 0xf, "0x300", 0, "reset_ctrl=0x01400140",
	  "BC switch 300 3" },
	{ "0x102_port2_dcp", 0xf, "0x102", 0,
	  "reset_ctrl=0x05000500 port2_w16=0 port2_w17=0x93",
	  "BC switch 102 1|Enable port 2 DCP" },
	{ "0x3_port3_cdp", 0xf, "0x3", 0,
	  "reset_ctrl=0x0a000a00 port3_w16=0x19 port3_w17=0x92 port3_w24=0x5a5a5a81",
	  "BC switch 3 0|Enable port 3 CDP" },
	{ "decimal_256", 0xf, "256\n", 0,
	  "reset_ctrl=0x01400140 port0_w16=0 port0_w17=0x93",
	  "BC switch 100 1|Enable port 0 DCP" },
	{ "octal_0401", 0xf, "0401", 0,
	  "reset_ctrl=0x02800280 port1_w16=0 port1_w17=0x93",
	  "BC switch 101 1|Enable port 1 DCP" },
	{ "other_bits_ignored", 0xf, "0x10105", 0,
	  "reset_ctrl=0x02800280 port1_w16=0 port1_w17=0x93",
	  "BC switch 10105 1|Enable port 1 DCP" },
	{ "port1_not_in_use", 0x1, "0x101", 0, "",
	  "store_bc_switch,port 1 not support" },
	{ "port2_not_in_use", 0x3, "0x2", 0, "",
	  "store_bc_switch,port 2 not support" },
	{ "text_refused", 0xf, "dcp", -EINVAL, "", "" },
	{ "trailing_garbage_refused", 0xf, "0x1zz", -EINVAL, "", "" },
};

static int count_notices(const char *list)
{
	/* There is one message more than there are separators, and none in an empty list. */
	int n = *list ? 1 : 0;

	for (; *list; list++)
		n += *list == '|';
	return n;
}

static int run_write_row(const struct write_row *r)
{
	struct kx_regs loaded;
	int ret, logged;

	TRY(chg_setup(r->enabled, "", &loaded));
	/* A new mark keeps the messages of the load out of the counts below. */
	log_mark();
	ret = file_write(BC_SWITCH, r->text);
	CHECK(ret == r->result, "write gave %d", ret);
	TRY(regs_expect(&loaded, r->changes));
	log_collect();
	TRY(notices_logged(r->notices));
	/* notices_logged() finds only the expected messages; counting by prefix also catches extra
	   ones, such as an "Enable port" line after 0x300. */
	logged = log_count_prefix("BC switch") + log_count_prefix("Enable port") +
		 log_count_prefix("store_bc_switch");
	CHECK(logged == count_notices(r->notices), "%d messages logged", logged);
	return sems_free();
}

/* The PHY values follow the module parameters, set at load or later. */
struct param_row {
	const char *name;
	const char *load_params;
	const char *later_params;
	const char *text;
	const char *changes;
};

/* The value 68 is decimal for the 0x44 expected in word 17. Word 24 has no parameter in these rows
   and still gets 0x80 set. */
static const struct param_row param_rows[] = {
	{ "dcp_values_set_later", "", "dcp_cfg16_value=0x11 dcp_cfg17_value=0x22",
	  "0x100", "reset_ctrl=0x01400140 port0_w16=0x11 port0_w17=0x22" },
	{ "cdp_values_set_later", "", "cdp_cfg16_value=0x33 cdp_cfg17_value=68",
	  "0x0",
	  "reset_ctrl=0x01400140 port0_w16=0x33 port0_w17=0x44 port0_w24=0x5a5a5a81" },
	{ "sdp_values_at_load", "sdp_cfg16_value=0x55 sdp_cfg17_value=0x66", "",
	  "0x201", "reset_ctrl=0x02800280 port1_w16=0x55 port1_w17=0x66" },
};

static int run_param_row(const struct param_row *r)
{
	struct kx_regs loaded;

	TRY(chg_setup(0x3, r->load_params, &loaded));
	TRY(params_set(r->later_params));
	CHECK(file_write(BC_SWITCH, r->text) == 0, "write failed");
	return regs_expect(&loaded, r->changes);
}

/* Whether a task sleeps on port 0's reset semaphore. */
static int port0_reset_waited_on(void)
{
	char text[256];

	/* The newline in the pattern keeps a count such as 10 from matching. A failed read counts as
	   not waiting, so the caller goes on polling. */
	return file_read(HOST_DEBUGFS "waiters", text, sizeof(text)) > 0 &&
	       strstr(text, "reset0 1\n") != NULL;
}

/*
 * A write waits while the host driver holds the port's reset semaphore:
 * the writer is seen asleep on that semaphore, with no register written,
 * and finishes its work once the semaphore is given.
 */
static int case_write_waits_for_reset(void)
{
	struct kx_regs loaded, held;
	int status, waiting = 0, finished = 0, ms, regs, i;
	pid_t writer;

	TRY(chg_setup(0x3, "", &loaded));
	CHECK(file_write(HOST_DEBUGFS "reset_sem", "0 1") == 0, "cannot hold");
	/* The write is expected to block in the kernel, so a child makes it while this process watches
	   and later gives the semaphore. */
	writer = fork();
	CHECK(writer >= 0, "fork failed");
	/* _exit() keeps the child from flushing stdio buffers inherited from the parent, which would
	   print output twice. */
	if (writer == 0)
		_exit(file_write(BC_SWITCH, "0x100") ? 1 : 0);
	for (ms = 0; ms < 10000 && !waiting && !finished; ms += 10) {
		waiting = port0_reset_waited_on();
		/* A child can be reaped only once; finished records that it happened here, so the blocking
		   waitpid() below is skipped. */
		finished = waitpid(writer, &status, WNOHANG) == writer;
		if (!waiting && !finished)
			sleep_ms(10);
	}
	/* The result is only stored: returning now would leave the semaphore held and the writer
	   asleep. */
	regs = regs_read(&held);
	/* give the port back before any check, so the writer always ends */
	CHECK(file_write(HOST_DEBUGFS "reset_sem", "0 0") == 0, "cannot give");
	CHECK(finished || waitpid(writer, &status, 0) == writer, "writer lost");
	CHECK(!finished, "the write finished while the port was in reset");
	CHECK(waiting, "the writer did not wait on the port's semaphore in 10 s");
	TRY(regs);
	for (i = 0; i < loaded.n; i++)
		CHECK(held.value[i] == loaded.value[i],
		      "%s written while the port was in reset", held.name[i]);
	CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "write failed");
	TRY(regs_expect(&loaded,
			"reset_ctrl=0x01400140 port0_w16=0 port0_w17=0x93"));
	return sems_free();
}

/*
 * Unload clears bit 0 of word 16 on ports 0 and 1 where they are in use,
 * and chgmode loads again on the same host driver.
 */
static int case_unload_and_reload(void)
{
	struct kx_regs before;
	/* Mode 0 on ports 0, 1 and 2 puts 0x19 in each word 16, so bit 0 is set everywhere before the
	   unload. */
	static const char *const cdp_all[] = { "0x0", "0x1", "0x2" };
	size_t i;

	TRY(chg_setup(0x7, "", &before));
	for (i = 0; i < 3; i++)
		CHECK(file_write(BC_SWITCH, cdp_all[i]) == 0, "write %s failed",
		      cdp_all[i]);
	/* Mask 5 leaves ports 0 and 2 in use. */
	CHECK(param_set(HOST_MOD, "kx_port_enabled", "5") == 0,
	      "cannot take port 1 out of use");
	TRY(regs_read(&before));
	CHECK(mod_unload("chgmode") == 0, "unload failed");
	/* Only port 0 goes from 0x19 to 0x18: port 1 is out of use by now, and unload leaves port 2
	   alone although it is in use. */
	TRY(regs_expect(&before, "port0_w16=0x18"));
	CHECK(!path_exists(BC_SWITCH), "bc_switch left behind");

	log_mark();
	CHECK(mod_load("chgmode", "") == 0, "reload failed");
	log_collect();
	TRY(notices_logged("port 0 bc init"));
	/* The host module stayed loaded with mask 5, so the reload must skip port 1. */
	CHECK(log_count("port 1 bc init") == 0, "port 1 prepared");
	TRY(sems_free());
	CHECK(mod_unload("chgmode") == 0 && mod_unload(HOST_MOD) == 0,
	      "modules did not unload");
	return 0;
}

void chgmode_run_cases(void)
{
	RUN_ROWS(load_rows, run_load_row);
	RUN_ROWS(write_rows, run_write_row);
	RUN_ROWS(param_rows, run_param_row);
	guest_result(GROUP, "write_waits_for_reset",
		     case_write_waits_for_reset());
	guest_result(GROUP, "unload_and_reload", case_unload_and_reload());
	/* A case that failed midway may have left modules loaded; this removes them after the last
	   one. */
	mod_unload_all(chg_modules);
}
