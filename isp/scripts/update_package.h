// Update packages derived from an ISP image: the update file (header, data
// of the chosen partitions, main update script) or the TFTP folder of
// numbered files, the record of one run that builds either, and their two
// boot-loader scripts.
#pragma once

#include "engine/aes.h"
#include "isp.h"

#include <cstdint>
#include <cstdio>

#define UPDATE_VARIANT_FILE 0  // "extract4update"
#define UPDATE_VARIANT_TFTP 1  // "extract4tftpupdate"

#define SIZE_PART_SIZES_TEXT 2048

// Everything one run of the update sub-commands builds up.
struct update_package {
    int variant;                        // UPDATE_VARIANT_*
    const char *isp_image;              // its header is in isp_info
    bool encrypted;
    uint8_t package_key[AES_KEY_SIZE];  // encrypts the partition data
    uint8_t script_key[AES_KEY_SIZE];   // encrypts both scripts
    struct isp_image_header header;     // the update header being built
    uint32_t data_size_total;           // T: sum of the chosen image_size
    uint32_t main_script_size;          // L: the main script image, whole KiB
    char part_sizes[SIZE_PART_SIZES_TEXT];
};

// ---- package pieces -------------------------------------------------------------

// Writes the main update script into the image file `image_name`, padded to
// whole KiB and, for an encrypted package, encrypted with the script key
// (which it builds).  Sets main_script_size.
void gen_main_update_script(struct update_package *package, const char *image_name);

// Writes the init update script into the update header's init_script field.
void gen_init_update_script(struct update_package *package);

// Composes a script text with `write_text` in memory, writes it whole into
// the temporary text file "tmp%08x", which only its owner may read (the main
// script holds the package key in the clear until it is encrypted), wraps it
// into the legacy script image `image_name` with mkimage and removes the
// text.  Returns false when mkimage left no image, or reported success but
// left no whole script image; ends the run when it left one but reported a
// failure.
bool make_update_script_image(const char *image_name, const char *title,
                              struct update_package *package,
                              void (*write_text)(FILE *fp, struct update_package *package));

// Encrypts a piece of the package in place, or ends the run with status 255
// (aes_cbc_encrypt_file has reported why).
void encrypt_package_piece(const char *path, const uint8_t *key);
