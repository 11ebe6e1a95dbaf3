// Checking a legacy image (magic, both CRC32s, type) and reading a script
// image's name and text or a ramdisk image's length.
#include "loader/legacy_image.h"

#include "base/byte_order.h"
#include "base/crypto.h"
#include "base/model_error.h"

#include <cstring>
#include <vector>

bool has_legacy_magic(const uint8_t *bytes, size_t available)
{
    return available >= LEGACY_HEADER_SIZE && get_be32(bytes) == LEGACY_IMAGE_MAGIC;
}

// Checks an image of `type` (`kind` names it in messages) at `bytes`: magic,
// header and data CRC32, size and type; returns the size of its data.
static uint32_t check_legacy_image(const uint8_t *bytes, size_t available, uint8_t type,
                                   const char *kind)
{
    if (!has_legacy_magic(bytes, available))
        reject("no %s image here (bad magic number)", kind);
    std::vector<uint8_t> header(bytes, bytes + LEGACY_HEADER_SIZE);
    const uint32_t header_crc = get_be32(&header[4]);
    memset(&header[4], 0, 4);
    if (crc32_of(header.data(), header.size()) != header_crc)
        reject("%s image has a bad header checksum", kind);
    const uint32_t data_size = get_be32(bytes + 12);
    if (data_size > available - LEGACY_HEADER_SIZE)
        reject("%s image data (0x%x bytes) run past the loaded bytes", kind, data_size);
    if (crc32_of(bytes + LEGACY_HEADER_SIZE, data_size) != get_be32(bytes + 24))
        reject("%s image has a bad data checksum", kind);
    if (bytes[30] != type)
        reject("image type %u is not a %s", bytes[30], kind);
    return data_size;
}

size_t check_ramdisk_image(const uint8_t *bytes, size_t available)
{
    const uint8_t image_type_ramdisk = 3;
    return LEGACY_HEADER_SIZE + check_legacy_image(bytes, available, image_type_ramdisk, "ramdisk");
}

void read_script_image(const uint8_t *bytes, size_t available, std::string *name,
                       std::string *text)
{
    const uint8_t image_type_script = 6;
    const uint32_t data_size = check_legacy_image(bytes, available, image_type_script, "script");
    const uint8_t *data = bytes + LEGACY_HEADER_SIZE;
    *name = std::string(reinterpret_cast<const char *>(bytes + 32),
                        strnlen(reinterpret_cast<const char *>(bytes + 32), 32));
    // The part lengths, ended by a zero word; the text is the first part.
    size_t at = 0;
    uint32_t first_length = 0;
    for (int part = 0;; part++) {
        if (at + 4 > data_size)
            reject("script image has no end to its list of part lengths");
        const uint32_t length = get_be32(data + at);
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
