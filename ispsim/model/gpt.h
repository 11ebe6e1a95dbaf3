// The GUID partition table in the eMMC user area: protective MBR in block 0,
// primary header in block 1 with 128 entries of 128 bytes from block 2, the
// backup entries and header at the end of the device, CRC32 over header and
// entries.
#pragma once

#include "model/emmc.h"

#include <cstdint>
#include <string>
#include <vector>

struct gpt_partition {
    std::string name;
    std::string uuid;      // text form, 36 characters
    uint64_t first_block;  // first and number of 512-byte blocks
    uint64_t block_count;
};

// The layout a "gpt write" request asks for, parsed from its text
// "uuid_disk=<uuid>;name=<n>,size=<s>,uuid=<u>;...".  Partitions start at
// block 2048 (1 MiB) and follow each other; a size of "-" takes the rest.
// False with *error when the text is malformed or does not fit the device.
bool plan_gpt(const std::string &request, uint64_t device_blocks, std::string *disk_uuid,
              std::vector<gpt_partition> *partitions, std::string *error);

void write_gpt(emmc &device, const std::string &disk_uuid,
               const std::vector<gpt_partition> &partitions);

// Reads the primary table; false when there is none or its CRCs are wrong.
bool read_gpt(const emmc &device, std::vector<gpt_partition> *partitions);

bool valid_uuid_text(const std::string &text);
