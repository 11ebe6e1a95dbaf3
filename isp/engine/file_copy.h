// Copies of byte ranges between files, several at once on the work pool.
#pragma once

#include <cstdint>

struct file_copy {
    const char *source;
    uint64_t source_offset;
    uint64_t size;
    const char *target;      // made anew, unless target_fd is an open output
    int target_fd;           // -1, or the open output named `target`
    uint64_t target_offset;
    bool may_end_early;      // a source that ends early gives a short copy
};

// Copies byte ranges between files in the kernel (copy_file_range), or by
// reading and writing where the file systems can't; several at once.  A
// source that can't be read or ends early (unless allowed) and a target
// that can't be made or written end the run with a message and status 255.
// Of several copies into the same file made anew, only the last is made.
void copy_files(const struct file_copy *copies, int count);

// The bytes that the copies are to move, for the progress line.
uint64_t bytes_to_copy(const struct file_copy *copies, int count);
