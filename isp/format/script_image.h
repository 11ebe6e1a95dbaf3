// The boot loader's legacy script images, and the bounded file reads that
// every reader of untrusted files uses.
#pragma once

#include "isp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define LEGACY_IMAGE_MAGIC 0x27051956u
#define LEGACY_HEADER_SIZE 64u
#define LEGACY_TYPE_SCRIPT 6u  // the header's image type of a script
// Far above any script the tool writes (a full table verified in 2 MiB
// chunks stays below 1 MiB of text); a larger size is not read.
#define MAX_SCRIPT_IMAGE_SIZE 0x4000000u

// A script text as mkimage wraps it: a 64-byte header of big-endian fields,
// then the data: a list of 32-bit big-endian part lengths ending with 0,
// followed by the parts (the script text is the first).
struct script_image {
    bool found = false;          // the magic number and a whole header
    bool header_crc_ok = false;
    bool data_crc_ok = false;    // false too when the data are cut short
    std::string name;            // the header's name field
    uint8_t type = 0;            // the header's image type
    uint32_t data_size = 0;      // the header's data size
    uint64_t image_size = 0;     // header and data
    bool has_text = false;       // the data hold a well-formed first part
    std::string text;
};

// A 32-bit big-endian number, as the image header stores them.
uint32_t be32(const uint8_t *p);

// The CRC32 of the image header's two checksums.
uint32_t crc32_of(const uint8_t *data, size_t length);

// Decodes the image at the start of `bytes`, never reading past `length`.
script_image parse_script_image(const uint8_t *bytes, size_t length);

// Reads the script image at `offset` of the file, at most `limit` bytes of
// it (the size a script loads); an image that does not fit is reported as
// cut short.
script_image read_script_image_at(const char *path, uint64_t offset,
                                  uint64_t limit);

// Reads `size` bytes at `offset` into `bytes`; false when the file can't be
// read or ends before (`bytes` then holds what there is).
bool read_file_range(const char *path, uint64_t offset, uint64_t size,
                     std::vector<uint8_t> *bytes);

// A table entry's name as read_partition_name gives it.
std::string partition_name(const partition_info &entry);
