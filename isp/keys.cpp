// The package key (from the encryption-mode argument) and the script key of
// an update package, and the key words the main update script stores.
// Neither key is ever printed.
#include "update.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>

namespace {

// Takes either case, since | 0x20 turns 'C' into 'c', which gives 99 - 97 + 10 = 12. Nothing is
// checked here, so the character must already be known to be a hex digit.
int hex_digit_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

} // namespace

// Upper-case digits are refused, so resolve_encryption_mode hashes such a text instead of reading
// it as a key.
int is_a_valid_key_in_ascii(const char *text)
{
    if (strlen(text) != SIZE_KEY_TEXT)
        return 0;
    for (const char *p = text; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return 0;
    return 1;
}

void key_ascii2hex(const char *text, uint8_t *key)
{
    for (int i = 0; i < AES_KEY_SIZE; i++)
        key[i] = static_cast<uint8_t>(hex_digit_value(text[2 * i]) << 4 |
                                      hex_digit_value(text[2 * i + 1]));
}

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until count is 0; any other failure ends the run rather than leave the buffer partly filled.
void fill_rand_data(void *buffer, uint32_t count)
{
    uint8_t *p = static_cast<uint8_t *>(buffer);
    while (count > 0) {
        const ssize_t n = getrandom(p, count, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            isp_fail_msg("Error: the system's secure random source can't be read "
                         "(getrandom: %s).\n", strerror(errno));
        p += n;
        count -= static_cast<uint32_t>(n);
    }
}

// Reads the word as little-endian: bytes 78 56 34 12 become "0x12345678".
void u32_value_to_string(const uint8_t *bytes, char *text)
{
    snprintf(text, SIZE_KEY_WORD_TEXT, "0x%02x%02x%02x%02x",
             bytes[3], bytes[2], bytes[1], bytes[0]);
}

// Hashes exactly 32 bytes, zeros included, so key_source must hold that many; the digest's hex
// text is then turned back into key bytes.
void set_script_key(const uint8_t *key_source, uint8_t *key)
{
    char md5_text[SIZE_MD5_TEXT];
    md5_of_bytes(key_source, 32, md5_text);
    key_ascii2hex(md5_text, key);
}

// Returns false for no encryption and leaves package_key untouched. Text that is neither a mode
// word nor a valid key is hashed with MD5, so the same text gives the same key again.
bool resolve_encryption_mode(const char *mode, uint8_t *package_key)
{
    if (strcmp(mode, "aes_none") == 0)
        return false;
    if (strcmp(mode, "aes_random") == 0) {
        fill_rand_data(package_key, AES_KEY_SIZE);
    } else if (is_a_valid_key_in_ascii(mode)) {
        key_ascii2hex(mode, package_key);
    } else {
        char md5_text[SIZE_MD5_TEXT];
        md5_of_bytes(mode, strlen(mode), md5_text);
        key_ascii2hex(md5_text, package_key);
    }
    return true;
}

// A variable set to an empty text is refused too; an unset one passes.
void check_script_key_setting(void)
{
    const char *setting = getenv(SCRIPT_KEY_ENV);
    if (setting && !is_a_valid_key_in_ascii(setting))
        isp_fail_msg("Error: %s must be a key text of exactly 32 lower-case "
                     "hexadecimal digits (0-9, a-f); unset it to use the "
                     "built-in script key.\n", SCRIPT_KEY_ENV);
}

void build_script_key(const uint8_t *signature, uint8_t *key)
{
    check_script_key_setting();
    if (const char *setting = getenv(SCRIPT_KEY_ENV))
        key_ascii2hex(setting, key);
    else
        set_script_key(signature, key);
}
