// "isp verify": one line per finding ("ok: ..." or "FAIL: ..."), then a
// summary.
#pragma once

#include "format/script_image.h"
#include "isp.h"

#include <cstdint>
#include <string>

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

void verify_isp_image(verify_report *report, const char *path);
void verify_update(verify_report *report, const char *path, bool tftp);
