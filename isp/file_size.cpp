// File sizes and padding of input files in place.
#include "isp.h"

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

uint64_t round_up_to_kib(uint64_t size)
{
    return (size + IMAGE_ALIGNMENT - 1) / IMAGE_ALIGNMENT * IMAGE_ALIGNMENT;
}

void extend_file(const char *path, uint64_t length)
{
    uint64_t size;
    if (query_file_size(path, &size) && size == length)
        return;
    if (!query_file_size(path, &size) || size > length ||
        truncate(path, (off_t)length) != 0)
        isp_fail_msg("Error: Can't pad %s to %llu bytes; the image would be "
                     "misaligned.\n", path, (unsigned long long)length);
}

void refuse_file_of_4_gib(const char *path)
{
    uint64_t size;
    if (query_file_size(path, &size) && round_up_to_kib(size) > UINT32_MAX)
        isp_fail_msg("Error: %s is 4 GiB or larger once padded to 1 KiB; sizes in "
                     "the image are 32-bit.\n", path);
}

void remove_file(const char *path)
{
    unlink(path);
    forget_cached_digests(path);
}
