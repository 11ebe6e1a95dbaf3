// The run's cache of MD5 digests of files and byte ranges.
#include "host/digest_cache.h"

#include <cstdio>
#include <map>

namespace {

// Keeps digests in one map for the whole process and hands them out only while the file still
// looks the same. A caller takes the file's identity with identify, builds the key from it with
// make_key, asks find_cached, and after a miss stores the new digest with remember.
bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The change time also counts because setting a file's modification time back still updates it.
bool same_file(const file_identity &a, const file_identity &b)
{
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

std::map<digest_key, cached_digest> cache;

} // namespace

bool identify(const char *path, file_identity *id)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    return true;
}

digest_key make_key(const char *path, uint32_t offset, uint32_t size,
                    const file_identity &id)
{
    // For a file of 4096 bytes, the range (0, 4096) becomes (0, 0), so both requests share one
    // entry.
    if (offset == 0 && size != 0 && (off_t)size == id.size)
        size = 0;
    return digest_key(path, offset, size);
}

const cached_digest *find_cached(const digest_key &key, const file_identity &id)
{
    auto found = cache.find(key);
    // A stale entry stays in the map until remember overwrites it under the same key.
    if (found == cache.end() || !same_file(found->second.id, id))
        return nullptr;
    return &found->second;
}

void remember(const digest_key &key, const file_identity &id, const char *md5_text)
{
    cached_digest &entry = cache[key];
    entry.id = id;
    snprintf(entry.md5, sizeof entry.md5, "%s", md5_text);
}

void forget_cached_digests(const char *path)
{
    for (auto entry = cache.begin(); entry != cache.end();) {
        // Matches every range of the path, but as text: another spelling of the same path keeps
        // its entries.
        if (std::get<0>(entry->first) == path)
            entry = cache.erase(entry);
        else
            ++entry;
    }
}
