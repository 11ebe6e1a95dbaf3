// Files on the host: their sizes and removal, reads and writes at an
// offset, and the outputs that copies and writes fill in place.
#include "host/files.h"

#include "host/digest_cache.h"
#include "host/failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Sizes and offsets of 4 GiB files pass through off_t (stat, truncate, pread,
// copy_file_range): the build asks for 64-bit offsets (_FILE_OFFSET_BITS=64)
// on every platform.
static_assert(sizeof(off_t) == 8, "isp needs a 64-bit off_t: build with _FILE_OFFSET_BITS=64");

bool query_file_size(const char *path, uint64_t *size)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    *size = (uint64_t)st.st_size;
    return true;
}

namespace {

bool copy_bytes(int in, int out)
{
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            ssize_t put = write(out, buffer + done, got - done);
            if (put < 0 && errno != EINTR)
                return false;
            done += put > 0 ? put : 0;
        }
    }
}

}  // namespace

bool move_file(const char *from, const char *to)
{
    if (rename(from, to) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        close(in);
        errno = error;
        return false;
    }
    bool moved = copy_bytes(in, out);
    moved = close(out) == 0 && moved;
    close(in);
    if (!moved) {
        const int error = errno;
        unlink(to);  // the part copied
        errno = error;
        return false;
    }
    return unlink(from) == 0;
}

bool make_executable(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return false;
    const mode_t mask = umask(0);
    umask(mask);
    return chmod(path, (st.st_mode & 07777) | (0111 & ~mask)) == 0;
}

void remove_file(const char *path)
{
    unlink(path);
    forget_cached_digests(path);
}

void fail_cant_open(const char *path)
{
    const std::string reason = std::string("can't open ") + path + ": " + strerror(errno);
    isp_fail_msg_because(reason.c_str(), "Error: Can't open %s\n", path);
}

void fail_cant_write(const char *shown, int error)
{
    isp_fail_msg("Error: can't write %s: %s\n", shown, strerror(error));
}

const char *last_path_component(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int create_output(const char *path, int failure_point)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        isp_fail_because(failure_point, "can't create %s: %s", path, strerror(errno));
    return fd;
}

bool close_written_stream(FILE *fp)
{
    const bool failed_earlier = ferror(fp) != 0;
    if (fclose(fp) != 0)
        return false;
    if (failed_earlier)
        errno = EIO;  // the failed write's own error is gone by now
    return !failed_earlier;
}

bool write_at(int fd, const void *data, size_t size, uint64_t offset)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (size > 0) {
        ssize_t n = pwrite(fd, p, size, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        offset += n;
        size -= n;
    }
    return true;
}

bool read_at(int fd, void *data, size_t size, uint64_t offset)
{
    uint8_t *p = static_cast<uint8_t *>(data);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, (off_t)offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += n;
        size -= n;
    }
    return true;
}
