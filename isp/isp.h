// isp: the build host's tool for ISP images (flash-programming images) and
// the update packages derived from them.
//
// One program-wide record, isp_info, holds the 16 KiB image header that every
// sub-command works on, followed by the paths that packing was given.  The
// header's layout is defined once here and used by the writer and every
// reader.  All numbers in the file are unsigned 32-bit little-endian.
//
// The code lies in one folder per layer, and a file includes headers of its
// own layer and of the layers below it only, in this order from the bottom:
// host/ (failures, commands, files) -> engine/ (work pool, digests, cipher,
// copies) -> format/ (header, table, script images) -> scripts/ -> commands/.
#pragma once

#include <cstddef>
#include <cstdint>

#define NUM_OF_PARTITION 111
#define SIZE_INIT_SCRIPT 2048
#define SIZE_FILE_PATH 256          // path fields: at most 255 characters
#define SIZE_MD5_TEXT 36            // 32 hex digits, zero-terminated, padded

#define XBOOT_AREA_SIZE 0x10000u    // image bytes 0x000000..0x00FFFF
#define UBOOT_AREA_SIZE 0xF0000u    // image bytes 0x010000..0x0FFFFF
#define ISP_HEADER_OFFSET 0x100000u // the header always starts here
#define ISP_HEADER_SIZE 0x4000u
#define FIRST_PARTITION_OFFSET (ISP_HEADER_OFFSET + ISP_HEADER_SIZE)
#define IMAGE_ALIGNMENT 1024u       // data and script images start on 1 KiB
#define SCRIPT_CHUNK_SIZE 0x200000u // the most a script loads into RAM at once

#define PART_FLAG_BOOT_AREA 0x1
#define PART_FLAG_BOOT_AREA_END 0x2
#define PART_FLAG_LOADER 0x4

#define HEADER_FLAG_USERDATA 0x1    // NAND script adds "userdata" at the end

struct partition_info {
    char file_name[32];       // last path component, at most 31 characters
    char md5[SIZE_MD5_TEXT];  // digest of the padded data, lower-case hex
    uint32_t image_offset;    // from the first byte of the image; 0 = unused
    uint32_t image_size;      // file size rounded up to 1 KiB
    uint32_t part_start;      // sum of part_size of ordinary entries before
    uint32_t part_size;       // size on the flash, >= image_size
    uint32_t flags;           // PART_FLAG_*
    uint8_t reserved[40];
};
static_assert(sizeof(partition_info) == 128, "table entry is 128 bytes");

// The 16 KiB header at ISP_HEADER_OFFSET of an image; an update package's
// header has the same framework.
struct isp_image_header {
    char signature[32];                  // "Vantor_ISP_image", zero-padded
    uint8_t init_script[SIZE_INIT_SCRIPT];  // wrapped init script image
    uint32_t header_flags;               // HEADER_FLAG_USERDATA
    uint8_t reserved[92];
    struct partition_info partition_info[NUM_OF_PARTITION];
};
static_assert(sizeof(isp_image_header) == ISP_HEADER_SIZE, "header is 16 KiB");
static_assert(offsetof(isp_image_header, init_script) == 0x20, "init_script");
static_assert(offsetof(isp_image_header, header_flags) == 0x820, "flags");
static_assert(offsetof(isp_image_header, partition_info) == 0x880, "table");

struct isp_info_record {
    struct isp_image_header header;      // byte for byte as in the file
    char file_path[NUM_OF_PARTITION][SIZE_FILE_PATH];  // packing only
    char xboot_path[SIZE_FILE_PATH];
    char uboot_path[SIZE_FILE_PATH];
    char output_name[SIZE_FILE_PATH];
};

extern struct isp_info_record isp_info;
extern const char file_header_signature[17];

// Clears isp_info and stamps the signature into it.
void stamp_isp_info(void);
