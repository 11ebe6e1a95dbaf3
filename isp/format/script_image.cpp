// Decoding the boot loader's legacy script images, and the bounded file
// reads that every reader of untrusted files uses.
#include "format/script_image.h"

#include "format/header.h"
#include "host/files.h"
#include "isp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <zlib.h>

// Reads a bounded piece of a file into memory and decodes it as a script image. The decoder takes
// nothing on trust from the length fields: it checks each against the bytes at hand and returns
// early with the flags set so far, so a caller learns from them how far the image held up.
uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint32_t crc32_of(const uint8_t *data, size_t length)
{
    return (uint32_t)crc32(crc32(0L, Z_NULL, 0), data, (uInt)length);
}

namespace {

// Header fields (byte offsets) that the reader needs.
constexpr size_t HCRC_AT = 4, SIZE_AT = 12, DCRC_AT = 24, TYPE_AT = 30, NAME_AT = 32;
constexpr size_t NAME_SIZE = 32;

}  // namespace

script_image parse_script_image(const uint8_t *bytes, size_t length)
{
    script_image image;
    if (length < LEGACY_HEADER_SIZE || be32(bytes) != LEGACY_IMAGE_MAGIC)
        return image;
    image.found = true;

    uint8_t header[LEGACY_HEADER_SIZE];
    std::copy(bytes, bytes + LEGACY_HEADER_SIZE, header);
    std::fill(header + HCRC_AT, header + HCRC_AT + 4, 0);  // taken with the field zero
    image.header_crc_ok = crc32_of(header, sizeof header) == be32(bytes + HCRC_AT);

    const char *name = (const char *)bytes + NAME_AT;
    // A name that fills all 32 bytes has no terminating zero, hence the bounded length.
    image.name.assign(name, strnlen(name, NAME_SIZE));
    image.type = bytes[TYPE_AT];
    image.data_size = be32(bytes + SIZE_AT);
    // Added in 64 bits, so that a data size near 0xffffffff can't wrap to a small sum and pass the
    // next check.
    image.image_size = (uint64_t)LEGACY_HEADER_SIZE + image.data_size;
    if (image.image_size > length)
        return image;  // cut short: neither the data nor their CRC32 hold

    const uint8_t *data = bytes + LEGACY_HEADER_SIZE;
    // A mismatch is only recorded; the text is still extracted.
    image.data_crc_ok = crc32_of(data, image.data_size) == be32(bytes + DCRC_AT);

    // The part lengths, then the first part: the script text.
    uint64_t at = 0;
    uint32_t first_length = 0;
    // Walks the whole list, as the parts start only after its ending 0. With one part of 100 bytes
    // the list is 100, 0, so the text starts at byte 8 of the data.
    for (bool first = true;; first = false) {
        if (at + 4 > image.data_size)
            return image;
        uint32_t part = be32(data + at);
        at += 4;
        if (part == 0)
            break;
        if (first)
            first_length = part;
    }
    if (first_length == 0 || at + first_length > image.data_size)
        return image;
    image.has_text = true;
    image.text.assign((const char *)data + at, first_length);
    return image;
}

bool read_file_range(const char *path, uint64_t offset, uint64_t size,
                     std::vector<uint8_t> *bytes)
{
    bytes->clear();
    FILE *fp = fopen(path, "rb");
    if (!fp)
        return false;
    uint64_t file_size;
    bool whole = false;
    // The offset check comes first because file_size - offset would wrap for an offset past the
    // end.
    if (query_file_size(path, &file_size) && offset <= file_size &&
        fseeko(fp, (off_t)offset, SEEK_SET) == 0) {
        // Never more than the file holds, whatever `size` says.
        uint64_t available = std::min(size, file_size - offset);
        bytes->resize(available);
        size_t got = fread(bytes->data(), 1, available, fp);
        bytes->resize(got);
        // Compared with the size asked for, not the clipped one, so a short range returns false
        // though its bytes are kept.
        whole = got == size;
    }
    fclose(fp);
    return whole;
}

script_image read_script_image_at(const char *path, uint64_t offset, uint64_t limit)
{
    std::vector<uint8_t> bytes;
    // The result can be ignored: the decoder sees a short read from the number of bytes.
    read_file_range(path, offset, std::min<uint64_t>(limit, MAX_SCRIPT_IMAGE_SIZE), &bytes);
    return parse_script_image(bytes.data(), bytes.size());
}

std::string partition_name(const partition_info &entry)
{
    char name[SIZE_PARTITION_NAME];
    read_partition_name(&entry, name);
    return name;
}
