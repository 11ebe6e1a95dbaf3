// The package key (from the encryption-mode argument) and the script key of
// an update package, and the key words the main update script stores.
// Neither key is ever printed.
#pragma once

#include <cstdint>

#define SIZE_KEY_TEXT 32         // hexadecimal digits of a 16-byte key
#define SIZE_KEY_WORD_TEXT 11    // "0x" and 8 digits, zero-terminated
#define SCRIPT_KEY_ENV "ISP_SCRIPT_KEY"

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
