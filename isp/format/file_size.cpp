// Sizes in the image and padding of input files in place.
#include "format/file_size.h"

#include "host/failure.h"
#include "host/files.h"
#include "isp.h"

#include <unistd.h>

// Rounds sizes up to the image's alignment and grows files in place to a length the caller gives,
// ending the run when a file can't be padded or its padded size exceeds 32 bits.
uint64_t round_up_to_kib(uint64_t size)
{
    return (size + IMAGE_ALIGNMENT - 1) / IMAGE_ALIGNMENT * IMAGE_ALIGNMENT;
}

void fail_cant_pad(const char *path, uint64_t length)
{
    isp_fail_msg("Error: Can't pad %s to %llu bytes; the image would be "
                 "misaligned.\n", path, (unsigned long long)length);
}

void extend_file(const char *path, uint64_t length)
{
    uint64_t size;
    if (query_file_size(path, &size) && size == length)
        return;
    // Refusing a larger file matters because truncate would cut its data off.
    if (!query_file_size(path, &size) || size > length ||
        truncate(path, (off_t)length) != 0)
        fail_cant_pad(path, length);
}

void refuse_file_of_4_gib(const char *path)
{
    uint64_t size;
    // The padded size counts: 0xfffffc01 bytes round up to 0x100000000 and are refused, 0xfffffc00
    // pass.
    if (query_file_size(path, &size) && round_up_to_kib(size) > UINT32_MAX)
        isp_fail_msg("Error: %s is 4 GiB or larger once padded to 1 KiB; sizes in "
                     "the image are 32-bit.\n", path);
}
