// MD5 digests of files and byte ranges by the host md5sum utility, cached
// for the run: packing asks for the same chunks for the NAND and the eMMC
// script, and for a small partition its one chunk is the whole file.
#include "isp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct file_identity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
};

bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_file(const file_identity &a, const file_identity &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

bool identify(const char *path, file_identity *id)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

struct digest_key {
    std::string path;
    uint32_t offset;
    uint32_t size;  // 0 with offset 0: the whole file

    bool operator==(const digest_key &other) const
    {
        return path == other.path && offset == other.offset &&
               size == other.size;
    }
};

// A range that starts at 0 and covers the whole file is the whole file.
digest_key make_key(const char *path, uint32_t offset, uint32_t size,
                    const file_identity &id)
{
    if (offset == 0 && size != 0 && (off_t)size == id.size)
        size = 0;
    return {path, offset, size};
}

struct cached_digest {
    digest_key key;
    file_identity id;
    char md5[SIZE_MD5_TEXT];
};

std::vector<cached_digest> cache;

const cached_digest *find_cached(const digest_key &key, const file_identity &id)
{
    for (const cached_digest &entry : cache)
        if (entry.key == key && same_file(entry.id, id))
            return &entry;
    return nullptr;
}

void remember(const digest_key &key, const file_identity &id,
              const char *md5_text)
{
    cached_digest entry{key, id, {}};
    snprintf(entry.md5, sizeof entry.md5, "%s", md5_text);
    cache.push_back(entry);
}

// The first word of md5sum's output.  md5sum puts a backslash before the
// digest when it escapes the file name (a name with a backslash or a line
// end); the digest itself starts after it.
bool read_digest_word(FILE *fp, char *md5_text)
{
    char word[128];
    if (fscanf(fp, "%127s", word) != 1)
        return false;
    const char *digest = word[0] == '\\' ? word + 1 : word;
    size_t length = strnlen(digest, SIZE_MD5_TEXT - 1);
    memcpy(md5_text, digest, length);
    md5_text[length] = '\0';
    return true;
}

// Runs md5sum on the file and reads the digest; the two failure points are
// the caller's own (the command can't be started, no digest was printed).
void run_md5sum(const char *path, int start_point, int read_point,
                char *md5_text)
{
    FILE *fp = host_popen_reading("md5sum %s", path);
    if (!fp)
        isp_fail(start_point);
    if (!read_digest_word(fp, md5_text))
        isp_fail(read_point);
    pclose(fp);
}

// The range is copied into a temporary file first: in 1 KiB blocks when
// its size allows, byte by byte otherwise.
void digest_range(const char *path, uint32_t offset, uint32_t size,
                  char *md5_text)
{
    if (offset % 1024 != 0)
        isp_fail(396);
    char tmp_name[64];
    temp_name(tmp_name, sizeof tmp_name, "tmp_md5sum");
    if (size % 1024 == 0)
        host_run_reading("dd if=%s of=%s bs=1024 skip=%u count=%u" HOST_QUIET,
                         path, tmp_name, offset / 1024, size / 1024);
    else
        host_run_reading("dd if=%s of=%s bs=1 skip=%u count=%u" HOST_QUIET,
                         path, tmp_name, offset, size);
    run_md5sum(tmp_name, 411, 415, md5_text);
    host_run_reading("rm %s", tmp_name);
}

// A prefetch job: one command whose output holds the digests of `keys`, one
// line each, in order.
struct digest_job {
    std::vector<digest_key> keys;
    file_identity id;
};

// Ranges are streamed through a pipe instead of a temporary file so that
// several jobs can run at once; all chunks of a range come from one split
// pass over it.
FILE *start_job(const digest_job &job, uint32_t chunk)
{
    const digest_key &first = job.keys.front();
    const char *path = first.path.c_str();
    if (job.keys.size() > 1) {
        const digest_key &last = job.keys.back();
        uint64_t end = (uint64_t)last.offset + last.size;
        if (first.offset == 0 && end == (uint64_t)job.id.size)
            return host_popen_reading("split -b %u --filter=md5sum %s", chunk, path);
        return host_popen_reading(
            "dd if=%s bs=1024 skip=%u count=%u 2>/dev/null | split -b %u --filter=md5sum",
            path, first.offset / 1024, (uint32_t)((end - first.offset) / 1024), chunk);
    }
    if (first.size == 0 && first.offset == 0)
        return host_popen_reading("md5sum %s", path);
    if (first.size % 1024 == 0)
        return host_popen_reading(
            "dd if=%s bs=1024 skip=%u count=%u 2>/dev/null | md5sum",
            path, first.offset / 1024, first.size / 1024);
    return host_popen_reading("dd if=%s bs=1 skip=%u count=%u 2>/dev/null | md5sum",
                              path, first.offset, first.size);
}

int digest_workers(void)
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return (int)std::min(4L, std::max(2L, cores));
}

struct running_job {
    FILE *fp;
    digest_job job;
    std::string output;  // what the job has written so far
};

void finish_job(const running_job &running)
{
    std::istringstream lines(running.output);
    for (const digest_key &key : running.job.keys) {
        std::string digest, rest;  // rest of the line: "-"
        if (!(lines >> digest >> rest) || digest.size() != 32)
            break;
        remember(key, running.job.id, digest.c_str());
    }
    pclose(running.fp);
}

// Reads what the running jobs write as it comes (a job with many chunks
// writes more than a pipe holds) and collects whichever job ends first.
void collect_one(std::vector<running_job> &running)
{
    while (true) {
        std::vector<pollfd> fds;
        for (const running_job &job : running)
            fds.push_back({fileno(job.fp), POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        for (size_t i = 0; i < fds.size(); i++) {
            if (!fds[i].revents)
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                running[i].output.append(buffer, n);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            finish_job(running[i]);
            running.erase(running.begin() + i);
            return;
        }
    }
}

// The keys a request stands for that are not cached or started yet.
std::vector<digest_key> wanted_keys(const md5_request &request,
                                    const file_identity &id,
                                    std::vector<digest_key> &started)
{
    std::vector<digest_key> keys;
    if (request.chunk == 0) {
        keys.push_back(make_key(request.path, request.offset, request.size, id));
    } else {
        // Size 0 at offset 0 stands for the whole file, as in md5sum.
        uint64_t start = request.offset;
        uint64_t end = request.size != 0 || start != 0 ? start + request.size
                                                       : (uint64_t)id.size;
        bool streamable = (end - start) % 1024 == 0 ||
                          (start == 0 && end == (uint64_t)id.size);
        if (end > (uint64_t)id.size || end > UINT32_MAX || !streamable)
            return {};  // md5sum itself deals with it
        for (uint64_t offset = start; offset < end; offset += request.chunk) {
            uint64_t left = end - offset;
            keys.push_back(make_key(request.path, (uint32_t)offset,
                                    (uint32_t)std::min<uint64_t>(left, request.chunk),
                                    id));
        }
    }
    for (const digest_key &key : keys)
        if (find_cached(key, id) ||
            std::find(started.begin(), started.end(), key) != started.end())
            return {};
    started.insert(started.end(), keys.begin(), keys.end());
    return keys;
}

}  // namespace

int md5sum(const char *path, uint32_t offset, uint32_t size, char *md5_text)
{
    file_identity id;
    bool identified = identify(path, &id);
    digest_key key = identified ? make_key(path, offset, size, id)
                                : digest_key{path, offset, size};
    if (identified) {
        if (const cached_digest *hit = find_cached(key, id)) {
            memcpy(md5_text, hit->md5, SIZE_MD5_TEXT);
            return 0;
        }
    }
    if (key.offset == 0 && key.size == 0)
        run_md5sum(path, 383, 387, md5_text);
    else
        digest_range(path, key.offset, key.size, md5_text);
    if (identified)
        remember(key, id, md5_text);
    return 0;
}

void md5sum_prefetch(const struct md5_request *requests, int count)
{
    std::vector<running_job> running;
    std::vector<digest_key> started;
    const size_t workers = digest_workers();
    for (int i = 0; i < count; i++) {
        const md5_request &request = requests[i];
        file_identity id;
        if (!identify(request.path, &id) || request.offset % 1024 != 0)
            continue;  // md5sum itself reports what is wrong
        digest_job job{wanted_keys(request, id, started), id};
        if (job.keys.empty())
            continue;
        if (running.size() == workers)
            collect_one(running);
        if (FILE *fp = start_job(job, request.chunk))
            running.push_back({fp, job, {}});
    }
    while (!running.empty())
        collect_one(running);
}

void forget_cached_digests(const char *path)
{
    cache.erase(std::remove_if(cache.begin(), cache.end(),
                               [path](const cached_digest &entry) {
                                   return entry.key.path == path;
                               }),
                cache.end());
}
