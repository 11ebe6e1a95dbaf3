// Reading ISP images and update packages for "info" and "verify": what lies
// where, taken from the headers and the scripts.  Every read is bounded and
// every offset + size is added in 64 bits, so that a damaged or hostile file
// ends in a report, never in a crash.
#pragma once

#include "format/script_image.h"
#include "isp.h"
#include "scripts/script_facts.h"

#include <cstdint>
#include <string>

enum examined_kind { EXAMINED_ISP_IMAGE, EXAMINED_UPDATE_FILE, EXAMINED_TFTP_FOLDER };

// Where a script says that a script image lies, and what lies there.
struct script_location {
    bool listed = false;
    uint32_t offset = 0, size = 0;  // "fatload" position and length
    script_image image;
};

struct isp_image_view {
    const char *path = nullptr;
    uint64_t file_size = 0;
    script_image init;             // the header's init_script field
    script_location nand, emmc;    // from the init script's fatload lines
    bool fatloads_agree = true;    // every fatload of one medium says the same
    std::string output_name;       // the file name the fatload lines load
    uint64_t data_end = 0;         // 0x104000 + the sum of image_size
};

struct update_view {
    const char *path = nullptr;    // update file or TFTP folder
    bool tftp = false;
    uint64_t file_size = 0;        // TFTP: the size of TFTP0000.BIN
    bool encrypted = false;
    bool script_key_ok = true;     // an encrypted init script decrypts
    script_image init;             // decrypted when encrypted
    bool main_listed = false;      // the init script's load of the main script
    uint32_t main_offset = 0, main_size = 0, size_total = 0;
    script_image main;             // decrypted when encrypted
    update_script_facts facts;
    isp_image_header header{};     // the update header (table random when encrypted)
};

// True when the file at `path` holds the signature at `offset`: an ISP
// image at ISP_HEADER_OFFSET, an update file at 0.
bool signature_at(const char *path, uint64_t offset);

// Ends the run with a message when `path` is none of the three kinds.
examined_kind examine_kind(const char *path);

// Loads the header into isp_info and finds the script images.  A file that
// can't hold its header ends the run with a message.
void load_isp_image_view(const char *path, isp_image_view *view);

void load_update_view(const char *path, bool tftp, update_view *view);

// The MD5 digest of the chunk as the unit compares it: its bytes in the
// update file (decrypted first when the package is encrypted) or its TFTP
// file.  Returns false with `why` when the chunk can't be read.
bool chunk_digest(const update_view &view, const chunk_check &check,
                  char *md5_text, std::string *why);

// The digest of `length` bytes at `offset` of a file; false with `why` when
// the range does not lie in the file as the digest helper needs it (whole
// KiB offsets, inside the file, below 4 GiB).
bool range_digest(const char *path, uint64_t file_size, uint64_t offset,
                  uint64_t length, char *md5_text, std::string *why);

