// Loaded into isp with LD_PRELOAD by the host fault sweep: fails the k-th
// call of one kind of I/O that isp makes, stops isp with SIGINT right after
// its k-th successful rename, or only counts the calls of each kind.
//
//   ISP_FAULT=count            count the calls of each kind
//   ISP_FAULT=KIND:K:ERRNO     fail the K-th call of KIND (write, copy, sync,
//                              rename, temp) with ERRNO (EIO, ENOSPC)
//   ISP_FAULT=interrupt:K      SIGINT right after the K-th successful rename
//   ISP_FAULT_REPORT=FILE      where the counts, or the call that was failed
//                              or interrupted, are written
//   ISP_FAULT_REFUSE_EXCHANGE=1  renameat2's RENAME_EXCHANGE fails with
//                              EINVAL, as on a file system without it (not
//                              counted: it is the file system, not a fault)
//
// Only isp's own calls count: LD_PRELOAD is removed from the environment at
// load, so the programs isp runs through the shell (mkimage, chmod, ls) run
// without the shim.  Writes count only to regular files other than standard
// input, output and error.  Calls are counted atomically across isp's
// threads (its workers write and its flusher syncs).
//
// stdio writes into files through glibc's internal write, which no
// LD_PRELOAD can reach: a stream opened for writing (fopen, fdopen) is
// handed to isp as a cookie stream over the real one, whose write function
// is the counted write, with the real stream's buffer size.  glibc treats a
// failed cookie write as it treats a failed write(2): the stream's error
// flag is set and the buffered data are dropped.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum kind { KIND_WRITE, KIND_COPY, KIND_SYNC, KIND_RENAME, KIND_TEMP, KIND_COUNT };
static const char *const kind_names[KIND_COUNT] = {"write", "copy", "sync", "rename", "temp"};

enum mode { MODE_OFF, MODE_COUNT, MODE_FAIL, MODE_INTERRUPT };

static enum mode mode = MODE_OFF;
static int fault_kind = -1;
static long fault_call;   // K: the call that fails, or the rename after which SIGINT comes
static int fault_errno;
static int refuse_exchange;
static char report_path[PATH_MAX];
static pid_t isp_pid;
static long calls[KIND_COUNT];

#define REAL(name) real_##name
#define LOOK_UP(name)                                                          \
    do {                                                                       \
        if (!REAL(name))                                                       \
            REAL(name) = dlsym(RTLD_NEXT, #name);                              \
    } while (0)

// Appends a line to the report with plain system calls: the process may be
// about to end by a signal, and the interposed write must not count it.
static void report_line(const char *format, ...)
{
    if (!report_path[0])
        return;
    char line[3 * PATH_MAX];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0)
        return;
    if ((size_t)length >= sizeof line)
        length = sizeof line - 1;
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, report_path,
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    syscall(SYS_write, fd, line, (size_t)length);
    syscall(SYS_close, fd);
}

// What an open descriptor names, for the report.
static const char *fd_name(int fd, char *buffer, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buffer, size - 1);
    buffer[n < 0 ? 0 : n] = '\0';
    return buffer;
}

static int is_output_file(int fd)
{
    struct stat st;
    return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Counts a call of `kind`; true (with errno set) when this is the call to
// fail.  `what` and `name` say which call it is, for the report.
static int fails_now(enum kind kind, const char *what, const char *name)
{
    if (mode != MODE_COUNT && mode != MODE_FAIL)
        return 0;
    const long call = __atomic_add_fetch(&calls[kind], 1, __ATOMIC_SEQ_CST);
    if (mode != MODE_FAIL || (int)kind != fault_kind || call != fault_call)
        return 0;
    report_line("injected %s %ld %s %s (%s)\n", kind_names[kind], call, what, name,
                strerror(fault_errno));
    errno = fault_errno;
    return 1;
}

static int fd_fails_now(enum kind kind, const char *what, int fd)
{
    if (mode != MODE_COUNT && mode != MODE_FAIL)
        return 0;
    char name[PATH_MAX];
    return fails_now(kind, what, mode == MODE_FAIL && (int)kind == fault_kind
                                     ? fd_name(fd, name, sizeof name) : "");
}

static int write_fails_now(const char *what, int fd)
{
    return is_output_file(fd) && fd_fails_now(KIND_WRITE, what, fd);
}

// The k-th successful rename in the interrupting mode: SIGINT to the whole
// process, as a terminal's Ctrl-C sends it, delivered before the call
// returns unless isp blocks it.
static void after_rename(int result, const char *what, const char *from, const char *to)
{
    if (mode != MODE_INTERRUPT || result != 0)
        return;
    const long call = __atomic_add_fetch(&calls[KIND_RENAME], 1, __ATOMIC_SEQ_CST);
    if (call != fault_call)
        return;
    report_line("interrupted rename %ld %s %s %s\n", call, what, from, to);
    kill(getpid(), SIGINT);
}

static int parse_errno(const char *name)
{
    if (strcmp(name, "EIO") == 0)
        return EIO;
    if (strcmp(name, "ENOSPC") == 0)
        return ENOSPC;
    return 0;
}

static void write_counts(void)
{
    if (mode != MODE_COUNT || getpid() != isp_pid)
        return;
    for (int kind = 0; kind < KIND_COUNT; kind++)
        report_line("%s %ld\n", kind_names[kind], __atomic_load_n(&calls[kind], __ATOMIC_SEQ_CST));
}

__attribute__((constructor)) static void start(void)
{
    unsetenv("LD_PRELOAD");
    isp_pid = getpid();
    const char *refuse = getenv("ISP_FAULT_REFUSE_EXCHANGE");
    refuse_exchange = refuse && strcmp(refuse, "1") == 0;
    const char *report = getenv("ISP_FAULT_REPORT");
    if (report)
        snprintf(report_path, sizeof report_path, "%s", report);
    const char *setting = getenv("ISP_FAULT");
    if (!setting || !*setting)
        return;
    char kind_name[16] = "", errno_name[16] = "";
    long k = 0;
    if (strcmp(setting, "count") == 0) {
        mode = MODE_COUNT;
        atexit(write_counts);
        return;
    }
    if (sscanf(setting, "interrupt:%ld", &k) == 1 && k > 0) {
        mode = MODE_INTERRUPT;
        fault_call = k;
        // As a run started at a terminal has it: a sweep started in the
        // background of a shell passes SIGINT on ignored.
        signal(SIGINT, SIG_DFL);
        return;
    }
    if (sscanf(setting, "%15[a-z]:%ld:%15[A-Z]", kind_name, &k, errno_name) == 3 && k > 0) {
        for (int kind = 0; kind < KIND_COUNT; kind++)
            if (strcmp(kind_name, kind_names[kind]) == 0)
                fault_kind = kind;
        fault_errno = parse_errno(errno_name);
        fault_call = k;
        if (fault_kind >= 0 && fault_errno) {
            mode = MODE_FAIL;
            return;
        }
    }
    fprintf(stderr, "io_fault_shim: ISP_FAULT=%s is not count, interrupt:K or KIND:K:ERRNO\n",
            setting);
    _exit(125);
}

// Writes.

static ssize_t (*REAL(write))(int, const void *, size_t);
static ssize_t (*REAL(pwrite64))(int, const void *, size_t, off_t);
static ssize_t (*REAL(writev))(int, const struct iovec *, int);
static ssize_t (*REAL(pwritev64))(int, const struct iovec *, int, off_t);
static ssize_t (*REAL(pwritev64v2))(int, const struct iovec *, int, off_t, int);

ssize_t write(int fd, const void *data, size_t size)
{
    LOOK_UP(write);
    return write_fails_now("write", fd) ? -1 : REAL(write)(fd, data, size);
}

ssize_t pwrite64(int fd, const void *data, size_t size, off_t offset)
{
    LOOK_UP(pwrite64);
    return write_fails_now("pwrite", fd) ? -1 : REAL(pwrite64)(fd, data, size, offset);
}

ssize_t pwrite(int fd, const void *data, size_t size, off_t offset)
{
    return pwrite64(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec *vector, int count)
{
    LOOK_UP(writev);
    return write_fails_now("writev", fd) ? -1 : REAL(writev)(fd, vector, count);
}

ssize_t pwritev64(int fd, const struct iovec *vector, int count, off_t offset)
{
    LOOK_UP(pwritev64);
    return write_fails_now("pwritev", fd) ? -1 : REAL(pwritev64)(fd, vector, count, offset);
}

ssize_t pwritev(int fd, const struct iovec *vector, int count, off_t offset)
{
    return pwritev64(fd, vector, count, offset);
}

ssize_t pwritev64v2(int fd, const struct iovec *vector, int count, off_t offset, int flags)
{
    LOOK_UP(pwritev64v2);
    return write_fails_now("pwritev2", fd) ? -1
                                           : REAL(pwritev64v2)(fd, vector, count, offset, flags);
}

ssize_t pwritev2(int fd, const struct iovec *vector, int count, off_t offset, int flags)
{
    return pwritev64v2(fd, vector, count, offset, flags);
}

// stdio streams opened for writing: a cookie stream over the real one.

struct wrapped_stream {
    FILE *real;
    int fd;
    char buffer[];  // the stream's buffer, of the real stream's size
};

// As glibc writes a stream's buffer: until all is written or a call fails;
// a short count marks the stream as failed.
static ssize_t wrapped_write(void *cookie, const char *data, size_t size)
{
    struct wrapped_stream *w = cookie;
    LOOK_UP(write);
    size_t done = 0;
    while (done < size) {
        if (fd_fails_now(KIND_WRITE, "fwrite", w->fd))
            break;
        const ssize_t n = REAL(write)(w->fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

static ssize_t wrapped_read(void *cookie, char *data, size_t size)
{
    struct wrapped_stream *w = cookie;
    const ssize_t n = read(w->fd, data, size);
    return n < 0 ? -1 : n;
}

static int wrapped_seek(void *cookie, off64_t *offset, int whence)
{
    struct wrapped_stream *w = cookie;
    const off_t at = lseek(w->fd, *offset, whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

static int wrapped_close(void *cookie)
{
    struct wrapped_stream *w = cookie;
    const int status = fclose(w->real);
    free(w);
    return status;
}

static int opens_for_writing(const char *open_mode)
{
    return strpbrk(open_mode, "wa+") != NULL;
}

static FILE *wrap_stream(FILE *real, const char *open_mode)
{
    if (!real || mode == MODE_OFF || !opens_for_writing(open_mode) || !is_output_file(fileno(real)))
        return real;
    struct stat st;
    const size_t buffer_size = fstat(fileno(real), &st) == 0 && st.st_blksize > 0
                                   ? (size_t)st.st_blksize : BUFSIZ;
    struct wrapped_stream *w = malloc(sizeof *w + buffer_size);
    if (!w)
        return real;
    w->real = real;
    w->fd = fileno(real);
    const cookie_io_functions_t functions = {wrapped_read, wrapped_write, wrapped_seek,
                                             wrapped_close};
    FILE *stream = fopencookie(w, open_mode, functions);
    if (!stream) {
        free(w);
        return real;
    }
    // Freed by wrapped_close, after which glibc no longer touches it.
    setvbuf(stream, w->buffer, _IOFBF, buffer_size);
    return stream;
}

static FILE *(*REAL(fopen64))(const char *, const char *);
static FILE *(*REAL(fdopen))(int, const char *);

FILE *fopen64(const char *path, const char *open_mode)
{
    LOOK_UP(fopen64);
    return wrap_stream(REAL(fopen64)(path, open_mode), open_mode);
}

FILE *fopen(const char *path, const char *open_mode)
{
    return fopen64(path, open_mode);
}

FILE *fdopen(int fd, const char *open_mode)
{
    LOOK_UP(fdopen);
    return wrap_stream(REAL(fdopen)(fd, open_mode), open_mode);
}

// Copies in the kernel.

static ssize_t (*REAL(copy_file_range))(int, off64_t *, int, off64_t *, size_t, unsigned);

ssize_t copy_file_range(int in, off64_t *in_offset, int out, off64_t *out_offset, size_t size,
                        unsigned flags)
{
    LOOK_UP(copy_file_range);
    if (fd_fails_now(KIND_COPY, "copy_file_range", out))
        return -1;
    return REAL(copy_file_range)(in, in_offset, out, out_offset, size, flags);
}

// Syncs of files and folders.

static int (*REAL(fsync))(int);
static int (*REAL(fdatasync))(int);

int fsync(int fd)
{
    LOOK_UP(fsync);
    return fd > 2 && fd_fails_now(KIND_SYNC, "fsync", fd) ? -1 : REAL(fsync)(fd);
}

int fdatasync(int fd)
{
    LOOK_UP(fdatasync);
    return fd > 2 && fd_fails_now(KIND_SYNC, "fdatasync", fd) ? -1 : REAL(fdatasync)(fd);
}

// Renames.

static int (*REAL(rename))(const char *, const char *);
static int (*REAL(renameat))(int, const char *, int, const char *);
static int (*REAL(renameat2))(int, const char *, int, const char *, unsigned);

int rename(const char *from, const char *to)
{
    LOOK_UP(rename);
    if (fails_now(KIND_RENAME, "rename", to))
        return -1;
    const int result = REAL(rename)(from, to);
    after_rename(result, "rename", from, to);
    return result;
}

int renameat(int from_fd, const char *from, int to_fd, const char *to)
{
    LOOK_UP(renameat);
    if (fails_now(KIND_RENAME, "renameat", to))
        return -1;
    const int result = REAL(renameat)(from_fd, from, to_fd, to);
    after_rename(result, "renameat", from, to);
    return result;
}

int renameat2(int from_fd, const char *from, int to_fd, const char *to, unsigned flags)
{
    LOOK_UP(renameat2);
    if (refuse_exchange && (flags & RENAME_EXCHANGE)) {
        errno = EINVAL;
        return -1;
    }
    if (fails_now(KIND_RENAME, "renameat2", to))
        return -1;
    const int result = REAL(renameat2)(from_fd, from, to_fd, to, flags);
    after_rename(result, "renameat2", from, to);
    return result;
}

// Temporary files and folders.

static int (*REAL(mkostemps64))(char *, int, int);
static char *(*REAL(mkdtemp))(char *);

int mkostemps64(char *template, int suffix_length, int flags)
{
    LOOK_UP(mkostemps64);
    return fails_now(KIND_TEMP, "mkostemp", template)
               ? -1 : REAL(mkostemps64)(template, suffix_length, flags);
}

int mkostemps(char *template, int suffix_length, int flags)
{
    return mkostemps64(template, suffix_length, flags);
}

int mkostemp64(char *template, int flags)
{
    return mkostemps64(template, 0, flags);
}

int mkostemp(char *template, int flags)
{
    return mkostemps64(template, 0, flags);
}

int mkstemps64(char *template, int suffix_length)
{
    return mkostemps64(template, suffix_length, 0);
}

int mkstemps(char *template, int suffix_length)
{
    return mkostemps64(template, suffix_length, 0);
}

int mkstemp64(char *template)
{
    return mkostemps64(template, 0, 0);
}

int mkstemp(char *template)
{
    return mkostemps64(template, 0, 0);
}

char *mkdtemp(char *template)
{
    LOOK_UP(mkdtemp);
    return fails_now(KIND_TEMP, "mkdtemp", template) ? NULL : REAL(mkdtemp)(template);
}
