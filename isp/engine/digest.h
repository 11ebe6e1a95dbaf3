// MD5 digests of files and byte ranges, computed in process on every core
// and cached for the run.
#pragma once

#include <cstddef>
#include <cstdint>

// Digest of the whole file (offset 0 and size 0) or of a byte range, as the
// host md5sum utility prints it, computed in process.  A range that reaches
// past the end of the file digests the bytes that are there.  Failures end
// the process: a file that can't be read (387 whole file, 415 range), an
// offset that is not a multiple of 1024 (396).  Digests are cached for the
// run, keyed by (path, offset, size) and checked against the file's
// identity, size and times; a host command that names the file drops its
// cached digests.  A range that starts at 0 and covers the whole file shares
// the whole-file digest.
int md5sum(const char *path, uint32_t offset, uint32_t size, char *md5_text);

// The digest text of bytes in memory.
void md5_of_bytes(const void *data, size_t length, char *md5_text);

struct md5_request {
    const char *path;
    uint32_t offset;
    uint32_t size;      // 0 at offset 0: the whole file
    // 0: the digest of the range.  Otherwise the digest of every piece of
    // `chunk` bytes of the range (the last piece holding the remainder), at
    // most MAX_DIGEST_CHUNK, and the range's own digest too when
    // `with_range` is set, all from one read of the data.
    uint32_t chunk = 0;
    bool with_range = false;
    // When copy_fd is an open output (named copy_name in messages), the
    // range's bytes are also written there, at copy_offset, from the same
    // read; encrypted first when cipher_key (an expanded key) is given, in
    // chain runs of AES_SEGMENT_SIZE counted from the range's start.
    int copy_fd = -1;
    uint64_t copy_offset = 0;
    const char *copy_name = nullptr;
    const uint8_t *cipher_key = nullptr;
};
#define MAX_DIGEST_CHUNK 0x200000u

// Computes the digests of `count` requests ahead of time on every core, so
// that the md5sum calls that follow find them cached, and makes their
// copies.  The largest files go first, each on a worker of its own, so that
// the serial digests of whole files end together.  Requests without a copy
// that can't be computed here (a missing file, a bad offset) are left for
// md5sum itself to report; a copy whose source can't be read whole or whose
// output can't be written ends the run with a message.
void md5sum_prefetch(const struct md5_request *requests, int count);
