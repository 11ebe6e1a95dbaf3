// "isp verify": one line per finding ("ok: ..." or "FAIL: ..."), then a
// summary.
#pragma once

#include "format/script_image.h"
#include "isp.h"

#include <cstdint>
#include <string>
#include <vector>

struct verify_report {
    int checks = 0;
    int problems = 0;
};

void verify_ok(verify_report *report, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void verify_fail(verify_report *report, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Both CRC32s of a script image and its text.
void verify_script_image(verify_report *report, const char *what,
                         const script_image &image);

// The name of a table entry, printable.
std::string shown_name(const partition_info &entry);

// The table checks that ISP images and plain update files share: used
// entries from index 0 without gaps, names that are plain file names, data
// in table order from `first_offset` without gaps or overlaps, aligned to
// 1 KiB, inside `data_end`, image size not above part size.  Returns the
// end of the data.
uint64_t verify_table(verify_report *report, const isp_image_header &header,
                      uint64_t first_offset, uint64_t data_end, const char *where);

void verify_update(verify_report *report, const char *path, bool tftp);

// A unit to check an ISP image against: --nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]]
// (erase blocks of 128 KiB and no bad blocks unless given) or --emmc SIZE.
enum unit_medium { UNIT_NONE, UNIT_NAND, UNIT_EMMC };
struct unit_geometry {
    unit_medium medium = UNIT_NONE;
    uint64_t size = 0;
    uint64_t erase_block = 0x20000;  // 128 KiB
    uint64_t bad_blocks = 0;
};

// When argv[*i] is --nand or --emmc (value in the next argument or after
// "="), reads it into `unit` and moves *i past it; a bad value ends the
// process with a message.  False for any other argument.
bool take_unit_option(int argc, char **argv, int *i, unit_geometry *unit);

// Ends the process: an update package carries no layout of its own.
[[noreturn]] void refuse_unit_for_package(const char *path);

// Whether the image in isp_info fits the unit: on NAND the total that the
// unit's sanity check compares with its good blocks, and the last
// boot-area entry in whole erase blocks; on eMMC the partition table.
struct fit_finding {
    bool ok;
    std::string text;
};
std::vector<fit_finding> unit_fit(const unit_geometry &unit);
void verify_fit(verify_report *report, const unit_geometry &unit);

// With a unit geometry (medium not UNIT_NONE), also whether the image fits.
void verify_isp_image(verify_report *report, const char *path, const unit_geometry &unit);
