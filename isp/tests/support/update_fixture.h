// Fixtures of the update-package tests: ISP images with a chosen partition
// table, written directly, and the reading of what the update sub-commands
// wrote, with the cipher's own inverse chain where the package is encrypted.
#pragma once

#include "tests/support/script_images.h"
#include "tests/support/test_support.h"

#include <string>
#include <vector>

struct test_partition {
    std::string name;
    uint32_t image_size;  // whole KiB
    uint32_t part_size;
    uint32_t flags;
};

// An ISP image: header at 0x100000, then each partition's data (a pattern
// that differs per partition).
struct test_image {
    std::vector<test_partition> partitions;
    std::vector<std::string> data;  // per partition
    std::string part_sizes;         // the layout text the scripts compare
};

// The loader entries, the last boot-area entry "uboot1", "kernel" of
// 0x200400 bytes (two chunks), "rootfs", "misc" (part size 0x100400) and
// "spare", an entry without data or size.
std::vector<test_partition> typical_partitions(void);

test_image write_test_image(const std::string &path,
                            const std::vector<test_partition> &partitions);

std::string key_bytes(const std::string &hex);  // 32 hex digits -> 16 bytes
std::string to_hex(const std::string &bytes);

// The script key the unit's boot loader holds: MD5 of the 32-byte signature
// field.
std::string default_script_key(void);

// CBC decryption with the zero initial vector, the chain restarted every
// `run` bytes.
std::string decrypt_runs(const std::string &cipher, const std::string &key,
                         size_t run);

// The 16-byte package key that the four "mw.l ${isp_key_addrN}" lines of a
// main script store (little-endian words); empty when there are none.
std::string key_from_script(const std::string &text);

struct update_file {
    std::string header;       // 0x4000 bytes as written
    std::vector<std::string> data;  // per chosen partition, decrypted
    script_image init;        // decrypted and decoded
    script_image main;
    std::string init_field;   // the init_script field, decrypted
    std::string main_image;   // the main script image, decrypted
};

// Reads an update file made from partitions with the given image sizes; the
// package key is taken from the main script when the package is encrypted.
// Fails the test (returns false) when a piece does not decode.
bool read_update_file(const std::string &path, const std::vector<uint32_t> &sizes,
                      bool encrypted, const std::string &script_key,
                      update_file *out);
