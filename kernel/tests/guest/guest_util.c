/*
 * Keeps the state of a test run in static storage: the latest failure text, the pass and fail
 * totals, and a copy of kernel messages. A failed check formats its text into that buffer and
 * returns -1, which passes up through the callers until guest_result() prints and counts it.
 * log_mark() opens and positions the log descriptor, so it has to run before log_collect(), which
 * appends to the array the search functions scan. The module and file helpers turn errno into
 * negative return values.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include "guest.h"

#define LOG_MAX_LINES	4096
#define LOG_LINE_SIZE	256

/* Holds its text until the next failure, so a nonzero rc given to guest_result() should come from
   guest_fail(). */
static char fail_msg[512];
static int passed, failed;
static int kmsg_fd = -1;
static struct {
	int level;
	char text[LOG_LINE_SIZE];
} log_lines[LOG_MAX_LINES];
static int log_len;

int guest_fail(const char *file, int line, const char *fmt, ...)
{
	int n = snprintf(fail_msg, sizeof(fail_msg), "%s:%d: ", file, line);
	va_list ap;
	char *nl;

	va_start(ap, fmt);
	vsnprintf(fail_msg + n, sizeof(fail_msg) - n, fmt, ap);
	va_end(ap);
	/* one result line per case, whatever the message quotes */
	while ((nl = strchr(fail_msg, '\n')))
		*nl = ' ';
	return -1;
}

void guest_result(const char *group, const char *name, int rc)
{
	if (rc == 0) {
		passed++;
		printf("PASS %s/%s\n", group, name);
	} else {
		failed++;
		printf("FAIL %s/%s: %s\n", group, name, fail_msg);
	}
	fflush(stdout);
}

int guest_summary(void)
{
	printf("guest: %d passed, %d failed\n", passed, failed);
	fflush(stdout);
	return failed;
}

void log_mark(void)
{
	/* Opened once and kept. O_NONBLOCK makes read() fail when no record is left, which ends the
	   loop in log_collect(). */
	if (kmsg_fd < 0)
		kmsg_fd = open("/dev/kmsg", O_RDONLY | O_NONBLOCK);
	lseek(kmsg_fd, 0, SEEK_END);
	log_len = 0;
}

/* A record reads "<prio>,<seq>,<time>,<flags>;<text>\n" and dictionary lines. */
void log_collect(void)
{
	char rec[2048];
	ssize_t n;

	for (;;) {
		char *text, *end;

		/* Each read() returns one record and moves on, so repeated calls append to what earlier
		   ones collected. */
		n = read(kmsg_fd, rec, sizeof(rec) - 1);
		if (n < 0 && errno == EPIPE)
			continue;	/* overwritten records: go on */
		if (n <= 0)
			break;
		rec[n] = '\0';
		text = strchr(rec, ';');
		/* A full array drops further records but still drains the log. */
		if (!text || log_len == LOG_MAX_LINES)
			continue;
		end = strchr(++text, '\n');
		if (end)
			*end = '\0';
		/* The low three bits of the priority are the level: "12,..." gives 12 & 7 = 4, a warning. */
		log_lines[log_len].level = atoi(rec) & 7;
		snprintf(log_lines[log_len].text, LOG_LINE_SIZE, "%s", text);
		log_len++;
	}
}

int log_count(const char *text)
{
	int i, count = 0;

	for (i = 0; i < log_len; i++)
		count += strcmp(log_lines[i].text, text) == 0;
	return count;
}

int log_find(const char *text, int from)
{
	int i;

	for (i = from < 0 ? 0 : from; i < log_len; i++)
		if (strcmp(log_lines[i].text, text) == 0)
			return i;
	return -1;
}

int log_find_prefix(const char *prefix)
{
	int i;

	for (i = 0; i < log_len; i++)
		if (strncmp(log_lines[i].text, prefix, strlen(prefix)) == 0)
			return i;
	return -1;
}

int log_count_prefix(const char *prefix)
{
	int i, count = 0;

	for (i = 0; i < log_len; i++)
		count += strncmp(log_lines[i].text, prefix, strlen(prefix)) == 0;
	return count;
}

int log_level(int index)
{
	return index >= 0 && index < log_len ? log_lines[index].level : -1;
}

int log_expect(const char *text, int count, int level)
{
	int first = log_find(text, 0);

	CHECK(log_count(text) == count, "\"%s\" logged %d times, want %d",
	      text, log_count(text), count);
	CHECK(count == 0 || log_level(first) == level,
	      "\"%s\" at level %d, want %d", text, log_level(first), level);
	return 0;
}

int mod_load(const char *name, const char *params)
{
	char path[128];
	int fd, ret;

	snprintf(path, sizeof(path), "/modules/%s.ko", name);
	fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	ret = syscall(SYS_finit_module, fd, params ? params : "", 0);
	/* errno is taken before close() can overwrite it. */
	ret = ret ? -errno : 0;
	close(fd);
	return ret;
}

int mod_unload(const char *name)
{
	/* With O_NONBLOCK a module in use fails at once instead of being waited for. */
	return syscall(SYS_delete_module, name, O_NONBLOCK) ? -errno : 0;
}

void mod_unload_all(const char *const *names)
{
	for (; *names; names++)
		mod_unload(*names);
}

int path_exists(const char *path)
{
	return access(path, F_OK) == 0;
}

int file_write(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	ssize_t n;
	int err;

	if (fd < 0)
		return -errno;
	n = write(fd, text, strlen(text));
	err = errno;
	close(fd);
	if (n < 0)
		return -err;
	return n == (ssize_t)strlen(text) ? 0 : -EIO;
}

int file_read(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	size_t len = 0;
	ssize_t n;

	if (fd < 0)
		return -errno;
	/* One byte is kept for the terminator, so size must be at least 1. A read error ends the loop
	   like end of file. */
	while (len < size - 1 && (n = read(fd, buf + len, size - 1 - len)) > 0)
		len += n;
	close(fd);
	buf[len] = '\0';
	return (int)len;
}

int param_set(const char *module, const char *param, const char *value)
{
	char path[256];

	snprintf(path, sizeof(path), "/sys/module/%s/parameters/%s", module,
		 param);
	return file_write(path, value);
}

void sleep_ms(unsigned int ms)
{
	struct timespec ts = { ms / 1000, (ms % 1000) * 1000000L };

	nanosleep(&ts, NULL);
}

int run_limited(int (*fn)(void), unsigned int ms)
{
	pid_t child = fork();
	unsigned int waited;
	int status;

	if (child < 0)
		return -errno;
	if (child == 0) {
		int fd;

		/* a hung child must not keep the parent's files open */
		for (fd = 3; fd < 256; fd++)
			close(fd);
		/* An exit status has eight bits: -19 leaves as 19 and is negated again by the parent. */
		_exit(-fn() & 0xff);
	}
	/* Polls every 10 ms, so a limit of 10000 allows 1001 checks. */
	for (waited = 0; waited <= ms; waited += 10) {
		if (waitpid(child, &status, WNOHANG) == child)
			return WIFEXITED(status) ? -WEXITSTATUS(status) : -ECHILD;
		sleep_ms(10);
	}
	return -ETIMEDOUT;
}
