/*
 * Helpers of the guest test program: result lines, kernel log capture,
 * module loading and sysfs/debugfs access.
 */
#ifndef GUEST_H
#define GUEST_H

#include <stddef.h>

/* Ends the current case with a failure message when cond is false. */
#define CHECK(cond, ...)						\
	do {								\
		if (!(cond))						\
			return guest_fail(__FILE__, __LINE__, __VA_ARGS__); \
	} while (0)

/* Propagates the failure of a helper that already explained itself. */
#define TRY(expr)							\
	do {								\
		if ((expr) != 0)					\
			return -1;					\
	} while (0)

int guest_fail(const char *file, int line, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
/* Prints the result line of one case; rc is the case's return value. */
void guest_result(const char *group, const char *name, int rc);
/* Prints "guest: N passed, N failed"; returns the number failed. */
int guest_summary(void);

/* Kernel log: messages since the last log_mark(), read by log_collect(). */
void log_mark(void);
void log_collect(void);
int log_count(const char *text);
/* Index of the first message equal to text at or after from, else -1. */
int log_find(const char *text, int from);
int log_find_prefix(const char *prefix);
int log_count_prefix(const char *prefix);
int log_level(int index);
/* Fails the case unless text was logged count times, the first at level. */
int log_expect(const char *text, int count, int level);

/* Module files are /modules/<name>.ko. Both return 0 or -errno. */
int mod_load(const char *name, const char *params);
int mod_unload(const char *name);
void mod_unload_all(const char *const *names);
int path_exists(const char *path);

/* Return 0 or -errno; file_read returns the byte count on success. */
int file_write(const char *path, const char *text);
int file_read(const char *path, char *buf, size_t size);
int param_set(const char *module, const char *param, const char *value);

void sleep_ms(unsigned int ms);

/*
 * Runs fn in a child process, with none of the parent's files open beyond
 * the standard three, and waits at most ms for it: for a step that may
 * hang or be killed by a kernel oops. Returns fn's result (0 or
 * -errno), -ETIMEDOUT when the child is still running (it is left
 * behind) and -ECHILD when it died of a signal.
 */
int run_limited(int (*fn)(void), unsigned int ms);

#endif /* GUEST_H */
