// The boot loader's legacy image format as far as script and ramdisk images use it: a
// 64-byte big-endian header (magic, header CRC, data size, data CRC, type,
// name), then for a script a list of 32-bit big-endian part lengths ended by
// 0, then the parts; the first part is the script text.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t LEGACY_IMAGE_MAGIC = 0x27051956;
constexpr size_t LEGACY_HEADER_SIZE = 64;

bool has_legacy_magic(const uint8_t *bytes, size_t available);

// Checks a ramdisk image (an initramfs wrapped by mkimage -T ramdisk) that
// starts at `bytes` and returns the length of the whole image, header
// included; throws a model_rejection that says what is wrong.
size_t check_ramdisk_image(const uint8_t *bytes, size_t available);

// Checks a script image that starts at `bytes` (at most `available` bytes
// readable) and returns its name and text; throws a model_rejection that
// says what is wrong (magic, either CRC, type, lengths).
void read_script_image(const uint8_t *bytes, size_t available, std::string *name,
                       std::string *text);
