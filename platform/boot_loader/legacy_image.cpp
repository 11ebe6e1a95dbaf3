#include "legacy_image.h"

#include "crypto.h"
#include "model_error.h"

#include <cstring>
#include <vector>

// Built byte by byte, so neither the alignment of p nor the host's byte order matters.
static uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

bool has_legacy_magic(const uint8_t *bytes, size_t available)
{
    return available >= LEGACY_HEADER_SIZE && be32(bytes) == LEGACY_IMAGE_MAGIC;
}

void read_script_image(const uint8_t *bytes, size_t available, std::string *name,
                       std::string *text)
{
    const uint8_t image_type_script = 6;
    if (!has_legacy_magic(bytes, available))
        reject("no script image here (bad magic number)");
    std::vector<uint8_t> header(bytes, bytes + LEGACY_HEADER_SIZE);
    const uint32_t header_crc = be32(&header[4]);
    memset(&header[4], 0, 4);
    if (crc32_of(header.data(), header.size()) != header_crc)
        reject("script image has a bad header checksum");
    const uint32_t data_size = be32(bytes + 12);
    if (data_size > available - LEGACY_HEADER_SIZE)
        reject("script image data (0x%x bytes) run past the loaded bytes", data_size);
    const uint8_t *data = bytes + LEGACY_HEADER_SIZE;
    if (crc32_of(data, data_size) != be32(bytes + 24))
        reject("script image has a bad data checksum");
    if (bytes[30] != image_type_script)
        reject("image type %u is not a script", bytes[30]);
    *name = std::string(reinterpret_cast<const char *>(bytes + 32),
                        strnlen(reinterpret_cast<const char *>(bytes + 32), 32));
    // The part lengths, ended by a zero word; the text is the first part.
    size_t at = 0;
    uint32_t first_length = 0;
    for (int part = 0;; part++) {
        if (at + 4 > data_size)
            reject("script image has no end to its list of part lengths");
        const uint32_t length = be32(data + at);
        at += 4;
        if (length == 0)
            break;
        if (part == 0)
            first_length = length;
    }
    if (first_length == 0 || first_length > data_size - at)
        reject("script image has no script text");
    *text = std::string(reinterpret_cast<const char *>(data + at), first_length);
}
