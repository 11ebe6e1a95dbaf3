// Arguments that end up in the unit's scripts: partition sizes, partition
// names and the image's file name, and names read from files made safe for
// printing.
#include "format/arguments.h"

#include "host/files.h"
#include "isp.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Checks and converts the texts that pass between the command line, files and the unit's scripts.
// Both public size parsers share one helper and differ in the limit and the message they hand it;
// on failure they return false with the reason in `why` and leave `*size` unset. The name and text
// functions work on their argument alone, while the image's file name comes from the shared
// isp_info.
const char *image_file_name(void)
{
    return last_path_component(isp_info.output_name);
}

bool is_unit_name(const char *name)
{
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    for (const char *p = name; *p; p++)
        if (!isascii((unsigned char)*p) || (!isalnum((unsigned char)*p) && !strchr("._-+", *p)))
            return false;
    return true;
}

std::string escape_unprintable(const std::string &text, bool keep_layout)
{
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 0x20 && c < 0x7f) || (keep_layout && (c == '\n' || c == '\t'))) {
            out += (char)c;
        } else {
            char escaped[5];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out;
}

std::string printable_name(const std::string &name)
{
    return escape_unprintable(name, false);
}

// Empty lines inside the text are kept, so "a\n\nb\n" gives "a", "" and "b"; the final line end
// adds no empty line, and an empty text gives no lines.
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace {

// A size in the syntax above, at most `limit`; `too_large` says why a
// larger one is refused.
bool parse_size_up_to(const char *text, uint64_t limit, const char *too_large_why,
                      uint64_t *size, std::string *why)
{
    const char *p = text;
    int base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        // A leading 0 selects octal as soon as anything follows it, so "010K" is 8 KiB.
        p += 2;
    } else if (p[0] == '0' && p[1] != '\0') {
        base = 8;
        p += 1;
    }
    const char *digits = p;
    uint64_t value = 0;
    bool too_large = false;
    for (; *p; p++) {
        int digit;
        if (*p >= '0' && *p <= '9')
            digit = *p - '0';
        else if (base == 16 && isxdigit((unsigned char)*p))
            digit = (tolower((unsigned char)*p) - 'a') + 10;
        else
            break;
        if (digit >= base)
            break;
        // Can't wrap: value is at most limit + 1 here and the limits passed in are at most 2^40.
        // Once too large it stays so, and the loop runs on to find any wrong character behind the
        // digits.
        value = value * base + digit;
        if (value > limit)
            too_large = true, value = limit + 1;
    }
    // "0" alone is decimal zero; "0K" and the like are zero with a unit.
    const bool has_digits = p > digits || (base == 8 && digits == text + 1);
    uint64_t unit = 1;
    // A unit counts only as the very last character: in "4KB" p stays on the K, and the text is
    // refused below as no whole number.
    if (has_digits && *p != '\0' && p[1] == '\0') {
        switch (*p) {
        case 'K': case 'k': unit = 1ull << 10; p++; break;
        case 'M': case 'm': unit = 1ull << 20; p++; break;
        case 'G': case 'g': unit = 1ull << 30; p++; break;
        case 'T': case 't': unit = 1ull << 40; p++; break;
        }
    }
    // Syntax is judged before size. The limit is divided by the unit, since multiplying first
    // could wrap: with 0xffffffff and G the quotient is 3, so "3G" passes and "4G" is refused.
    if (text[0] == '-')
        *why = "a size can't be negative";
    else if (!has_digits || *p != '\0')
        *why = base == 8 && *p >= '8' && *p <= '9'
                   ? "a number with a leading 0 is octal and has no digit 8 or 9"
                   : "it is no whole number (decimal, 0x hexadecimal or 0 octal, "
                     "optionally followed by K, M, G or T)";
    else if (too_large || value > limit / unit)
        *why = too_large_why;
    else {
        *size = value * unit;
        return true;
    }
    return false;
}

}  // namespace

bool parse_size_argument(const char *text, uint32_t *size, std::string *why)
{
    uint64_t value;
    if (!parse_size_up_to(text, UINT32_MAX,
                          "it is 4 GiB or more; sizes in the image are 32-bit (at most "
                          "0xffffffff)", &value, why))
        return false;
    *size = (uint32_t)value;
    return true;
}

bool parse_unit_size_argument(const char *text, uint64_t *size, std::string *why)
{
    return parse_size_up_to(text, UNIT_SIZE_LIMIT, "it is more than 1 TiB", size, why);
}
