// Update packages derived from an ISP image: the update file (header, data
// of the chosen partitions, main update script) or the TFTP folder of
// numbered files, their two boot-loader scripts, and the keys that encrypt
// them.
#pragma once

#include "aes.h"
#include "isp.h"

#include <cstdint>

#define UPDATE_VARIANT_FILE 0  // "extract4update"
#define UPDATE_VARIANT_TFTP 1  // "extract4tftpupdate"

#define SIZE_PART_SIZES_TEXT 2048
#define SIZE_KEY_TEXT 32         // hexadecimal digits of a 16-byte key
#define SIZE_KEY_WORD_TEXT 11    // "0x" and 8 digits, zero-terminated
#define SCRIPT_KEY_ENV "ISP_SCRIPT_KEY"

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

// ---- keys ---------------------------------------------------------------------

// 1 if `text` is exactly 32 characters of "0"-"9" and "a"-"f", else 0.
int is_a_valid_key_in_ascii(const char *text);

// key[i] = the value of characters 2i and 2i+1, high digit first.
void key_ascii2hex(const char *text, uint8_t *key);

// `count` bytes from the operating system's secure random source.
void fill_rand_data(void *buffer, uint32_t count);

// "0x" and the little-endian 32-bit value of the four bytes, as the boot
// loader's "mw.l" stores it: bytes 1, 2, 3, 4 print as "0x04030201".
void u32_value_to_string(const uint8_t *bytes, char *text);

// key = MD5 digest of the 32 bytes at `key_source`.
void set_script_key(const uint8_t *key_source, uint8_t *key);

// Turns the encryption-mode argument into the package key: "aes_none" (off,
// returns false), "aes_random", a key text, or else a pass phrase whose MD5
// digest is the key.  The digest is taken in process: the pass phrase never
// reaches a command line, a pipe or a file.
bool resolve_encryption_mode(const char *mode, uint8_t *package_key);

// Ends the run with a message when ISP_SCRIPT_KEY is set but is no key
// text; called before anything is written.
void check_script_key_setting(void);

// The script key of a package whose header starts with `signature` (32
// bytes): the key text in ISP_SCRIPT_KEY when it is set, else the digest of
// the signature field, which the unit's boot loader expects.
void build_script_key(const uint8_t *signature, uint8_t *key);

// ---- package pieces -------------------------------------------------------------

// Where the data of a package table entry lie in the ISP image, looked up
// again by name in isp_info; false when the name is not found there.
bool find_in_isp_image(const struct partition_info *entry, uint32_t *image_offset);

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
// text.  Returns false when
// mkimage left no image; ends the run when it left one but reported a
// failure.
bool make_update_script_image(const char *image_name, const char *title,
                              struct update_package *package,
                              void (*write_text)(FILE *fp, struct update_package *package));

// Ends the run with a clear message when a host utility that builds the
// package failed: a defective package is never reported as success.
void require_host_success(int status, const char *what);

// Encrypts a piece of the package in place, or ends the run with status 255
// (aes_cbc_encrypt_file has reported why).
void encrypt_package_piece(const char *path, const uint8_t *key);
