// The run's cache of MD5 digests of files and byte ranges, keyed by (path,
// offset, size) and checked against the file's identity, size and times.
// Whatever changes a file on the host (a host command that names it, its
// removal, an output put in place) drops its cached digests.
#pragma once

#include "isp.h"

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <tuple>

struct file_identity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
};

// False for anything but a regular file that can be queried.
bool identify(const char *path, file_identity *id);

// (path, offset, size); size 0 at offset 0 is the whole file.
typedef std::tuple<std::string, uint32_t, uint32_t> digest_key;

// A range that starts at 0 and covers the whole file is the whole file.
digest_key make_key(const char *path, uint32_t offset, uint32_t size,
                    const file_identity &id);

struct cached_digest {
    file_identity id;
    char md5[SIZE_MD5_TEXT];
};

// The cached digest of `key`, or nullptr when there is none for the file as
// it is now.
const cached_digest *find_cached(const digest_key &key, const file_identity &id);
void remember(const digest_key &key, const file_identity &id, const char *md5_text);

// Drops every cached digest of `path` (called for each file a host command
// names).
void forget_cached_digests(const char *path);
