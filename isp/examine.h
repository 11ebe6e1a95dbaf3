// Reading ISP images and update packages for "info" and "verify": what lies
// where, taken from the headers and the scripts.  Every read is bounded and
// every offset + size is added in 64 bits, so that a damaged or hostile file
// ends in a report, never in a crash.
#pragma once

#include "isp.h"

#include <string>
#include <vector>

// ---- legacy script images ----------------------------------------------------

#define LEGACY_IMAGE_MAGIC 0x27051956u
#define LEGACY_HEADER_SIZE 64u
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
    uint32_t data_size = 0;      // the header's data size
    uint64_t image_size = 0;     // header and data
    bool has_text = false;       // the data hold a well-formed first part
    std::string text;
};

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

std::vector<std::string> split_lines(const std::string &text);

// A table entry's name as read_partition_name gives it.
std::string partition_name(const partition_info &entry);

// Text from a file made printable for a terminal: bytes outside printable
// ASCII (other than line ends and tabs) become "\xNN".
std::string printable(const std::string &text);

// ---- what a script checks ------------------------------------------------------

// One "md5sum" comparison of a script: the chunk it verifies and the digest
// it expects.
struct chunk_check {
    std::string partition;  // the partition's name in the script
    int entry = -1;         // its table entry (flash scripts)
    int chunk = 0;          // 0 for the partition's first chunk
    uint64_t offset = 0;    // where the chunk lies in the file (TFTP: its file number)
    uint32_t length = 0;
    std::string expected;   // the digest in the script
};

// What a flash script of an ISP image holds, read against the table in
// isp_info.
struct flash_script_facts {
    bool has_sanity_check = false;
    uint32_t block_size = 0, total_size = 0;  // handed to "ispkx sanity_check"
    bool has_part_sizes = false;
    std::string part_sizes;
    std::vector<chunk_check> checks;
    std::vector<std::string> problems;
    std::vector<std::string> loaded_names;  // the file names its fatload lines load
};
flash_script_facts read_flash_script(const std::string &text);

// What a main update script holds.
struct update_script_facts {
    bool has_part_sizes = false;
    std::string part_sizes;        // the layout it insists on
    bool has_key = false;
    uint8_t package_key[16] = {};  // from the key block's "mw.l" lines
    std::vector<std::string> partitions;  // "Updating ..." in script order
    std::vector<chunk_check> checks;
    std::vector<std::string> problems;
    uint32_t size_total = 0;       // TFTP: "setenv isp_size_total"
};
update_script_facts read_update_script(const std::string &text, bool tftp);

// The script text with the values of the key block's "mw.l" lines masked.
std::string mask_package_key(const std::string &text);

// ---- the file under examination ---------------------------------------------------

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

