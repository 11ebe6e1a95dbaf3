// The package key (from the encryption-mode argument) and the script key of
// an update package, and the key words the main update script stores.
// Neither key is ever printed.
#include "engine/keys.h"

#include "engine/aes.h"
#include "engine/digest.h"
#include "host/failure.h"
#include "isp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/random.h>
#include <vector>

namespace {

// Takes only characters already known to be hexadecimal digits, as there is no error value. OR
// with 0x20 folds upper case to lower, so both 'F' and 'f' give 'f' - 'a' + 10 = 15.
int hex_digit_value(char c)
{
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

} // namespace

// Upper-case digits are refused. In key_from_text a text that fails here is no error: it becomes a
// pass phrase, so the same digits in upper case give a different key.
int is_a_valid_key_in_ascii(const char *text)
{
    if (strlen(text) != SIZE_KEY_TEXT)
        return 0;
    for (const char *p = text; *p; p++)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return 0;
    return 1;
}

// Reads two digits for each key byte, high half first: "3f" gives 3 << 4 | 15 = 0x3f. Neither
// length nor digits are checked, so callers pass a text that is_a_valid_key_in_ascii accepted or
// an MD5 text.
void key_ascii2hex(const char *text, uint8_t *key)
{
    for (int i = 0; i < AES_KEY_SIZE; i++)
        key[i] = static_cast<uint8_t>(hex_digit_value(text[2 * i]) << 4 |
                                      hex_digit_value(text[2 * i + 1]));
}

void fill_rand_data(void *buffer, uint32_t count)
{
    uint8_t *p = static_cast<uint8_t *>(buffer);
    while (count > 0) {
        // getrandom may be interrupted by a signal or return fewer bytes than asked for, so the
        // loop goes on from where the last call stopped until the count is used up.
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

// Prints four bytes as one little-endian word, highest byte first: 78 56 34 12 gives "0x12345678".
// The buffer must hold SIZE_KEY_WORD_TEXT characters.
void u32_value_to_string(const uint8_t *bytes, char *text)
{
    snprintf(text, SIZE_KEY_WORD_TEXT, "0x%02x%02x%02x%02x",
             bytes[3], bytes[2], bytes[1], bytes[0]);
}

// The source must hold at least 32 bytes. The key is their MD5 digest, taken as text and turned
// back into bytes, so the same source gives the same key in every run.
void set_script_key(const uint8_t *key_source, uint8_t *key)
{
    char md5_text[SIZE_MD5_TEXT];
    md5_of_bytes(key_source, 32, md5_text);
    key_ascii2hex(md5_text, key);
}

namespace {

// The words of a mode name that a person may have meant: letters in lower
// case, without separators ("AES-None" gives "aesnone").
std::string folded(const char *text)
{
    std::string out;
    // The casts matter: isalnum and tolower are undefined for negative values, which a plain char
    // can hold for bytes above 127.
    for (const char *p = text; *p; p++)
        if (isalnum((unsigned char)*p))
            out += (char)tolower((unsigned char)*p);
    return out;
}

// Levenshtein distance, for words of a few characters.
size_t edit_distance(const std::string &a, const std::string &b)
{
    // One row is enough: after pass i, row[j] is the distance between the first i characters of a
    // and the first j of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            // The old row[j] is saved before it is overwritten, as it is the diagonal neighbour of
            // the next column. The minimum weighs a deletion, an insertion, and a match or
            // substitution.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A pass phrase that looks like a mistyped mode name ("aes-none",
// "AES_RANDOM", "aes_nnoe") is still a pass phrase, as always; a warning
// says so, since the user most likely meant the mode.
void warn_of_mistyped_mode_name(const char *mode)
{
    const std::string word = folded(mode);
    for (const char *name : {"aes_none", "aes_random"}) {
        const std::string meant = folded(name);
        // Equality catches spellings that differ only in case or separators, as the exact names
        // never get here. Two swapped letters cost 2 edits, so "aesnnoe" is still matched with
        // "aesnone".
        if (word == meant || (word.size() >= 5 && edit_distance(word, meant) <= 2)) {
            // Flushing first keeps earlier standard output ahead of the warning when both streams
            // go to the same place.
            fflush(stdout);
            fprintf(stderr, "Warning: the mode \"%s\" is not %s: it is taken as a pass "
                    "phrase, and the package is encrypted with its MD5 digest as the "
                    "key. Write %s exactly so (lower case, with an underscore) to mean "
                    "that mode.\n", mode, name, name);
            return;
        }
    }
}

const char pass_file_prefix[] = "--pass-file=";
const char pass_env_prefix[] = "--pass-env=";

bool starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The secret named by --pass-file=PATH or --pass-env=NAME: the file's
// content (less one line end at its end) or the variable's value.  Never
// printed; a secret that can't be had ends the run before anything is
// written.
std::string secret_from(const char *mode)
{
    std::string secret;
    if (starts_with(mode, pass_file_prefix)) {
        const char *path = mode + strlen(pass_file_prefix);
        FILE *fp = fopen(path, "rb");
        if (!fp)
            isp_fail_msg("Error: the pass phrase file %s can't be read: %s\n", path,
                         strerror(errno));
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, fp)) > 0) {
            secret.append(buffer, n);
            // Checked after each block, so an endless source such as a device stops soon after the
            // limit; exactly 65536 bytes still pass.
            if (secret.size() > 0x10000) {
                fclose(fp);
                isp_fail_msg("Error: the pass phrase file %s is larger than 64 KiB; it "
                             "holds no key or pass phrase.\n", path);
            }
        }
        const bool failed = ferror(fp) != 0;
        // Saved before fclose, which may change errno.
        const int error = errno;  // a folder opens, and its read fails
        fclose(fp);
        explicit_bzero(buffer, sizeof buffer);
        if (failed)
            isp_fail_msg("Error: the pass phrase file %s can't be read: %s\n", path,
                         strerror(error));
        // Removes one "\n", then one "\r": "abc\r\n" gives "abc", while "abc\n\n" keeps its first
        // line end as part of the secret. A file with nothing but a line end counts as empty
        // below.
        if (!secret.empty() && secret.back() == '\n')
            secret.pop_back();
        if (!secret.empty() && secret.back() == '\r')
            secret.pop_back();
        if (secret.empty())
            isp_fail_msg("Error: the pass phrase file %s is empty; it must hold a key of "
                         "32 lower-case hexadecimal digits or a pass phrase.\n", path);
    } else {
        const char *name = mode + strlen(pass_env_prefix);
        // An empty name is not looked up and is reported like a variable that is not set.
        const char *value = name[0] ? getenv(name) : nullptr;
        if (!value)
            isp_fail_msg("Error: the environment variable \"%s\" named by %s is not set; "
                         "it must hold a key of 32 lower-case hexadecimal digits or a pass "
                         "phrase.\n", name, pass_env_prefix);
        if (!value[0])
            isp_fail_msg("Error: the environment variable %s named by %s is empty; it "
                         "must hold a key of 32 lower-case hexadecimal digits or a pass "
                         "phrase.\n", name, pass_env_prefix);
        secret = value;
    }
    // key_from_text works on a C string and would stop at the zero byte, making the key from only
    // the start of the secret. The message names the argument, not the content.
    if (secret.find('\0') != std::string::npos)
        isp_fail_msg("Error: the key or pass phrase from %s holds a zero byte.\n", mode);
    return secret;
}

// A key text or a pass phrase.
void key_from_text(const char *text, uint8_t *package_key)
{
    if (is_a_valid_key_in_ascii(text)) {
        key_ascii2hex(text, package_key);
    } else {
        char md5_text[SIZE_MD5_TEXT];
        md5_of_bytes(text, strlen(text), md5_text);
        key_ascii2hex(md5_text, package_key);
        // The digest text spells out the key, so it is wiped; explicit_bzero is not optimised away
        // as a plain memset before return can be.
        explicit_bzero(md5_text, sizeof md5_text);
    }
}

} // namespace

// Returns false for "aes_none" and leaves package_key untouched; otherwise fills AES_KEY_SIZE
// bytes and returns true. The fixed names and prefixes are tested first, so a text matching one of
// them can't itself serve as a pass phrase here.
bool resolve_encryption_mode(const char *mode, uint8_t *package_key)
{
    if (strcmp(mode, "aes_none") == 0)
        return false;
    if (strcmp(mode, "aes_random") == 0) {
        fill_rand_data(package_key, AES_KEY_SIZE);
    } else if (starts_with(mode, pass_file_prefix) || starts_with(mode, pass_env_prefix)) {
        std::string secret = secret_from(mode);
        key_from_text(secret.c_str(), package_key);
        explicit_bzero(&secret[0], secret.size());
    } else {
        warn_of_mistyped_mode_name(mode);
        key_from_text(mode, package_key);
    }
    return true;
}

// An unset variable passes, but one set to an empty text ends the run, as its length is wrong.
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
    // Must come before the conversion below, which does not check its digits. A valid setting
    // takes the place of the derived key, and the signature is then not read.
    check_script_key_setting();
    if (const char *setting = getenv(SCRIPT_KEY_ENV))
        key_ascii2hex(setting, key);
    else
        set_script_key(signature, key);
}
