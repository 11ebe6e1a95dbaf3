// Reading the boot loader's number texts (hexadecimal with or without 0x,
// decimal unless 0x) and writing them as bare hex digits.
#include "base/numbers.h"

#include "base/model_error.h"

#include <cctype>
#include <cstdio>

static bool parse_digits(const std::string &digits, int base, uint64_t *value)
{
    // Sixteen hexadecimal digits just fill 64 bits and sixteen decimal digits need fewer, so the
    // sum below cannot overflow. Leading zeros count towards the limit, and a bare "0x" arrives
    // here empty and is refused.
    if (digits.empty() || digits.size() > 16)
        return false;
    uint64_t result = 0;
    for (char c : digits) {
        int digit;
        if (isdigit((unsigned char)c))
            digit = c - '0';
        else if (base == 16 && isxdigit((unsigned char)c))
            digit = tolower((unsigned char)c) - 'a' + 10;
        else
            return false;
        result = result * base + digit;
    }
    *value = result;
    return true;
}

static bool has_hex_prefix(const std::string &text)
{
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

bool parse_hex(const std::string &text, uint64_t *value)
{
    // A text without prefix is still hexadecimal: "10" gives 16 here but 10 in parse_number. On
    // failure *value is left unchanged.
    return parse_digits(has_hex_prefix(text) ? text.substr(2) : text, 16, value);
}

bool parse_number(const std::string &text, uint64_t *value)
{
    if (has_hex_prefix(text))
        return parse_digits(text.substr(2), 16, value);
    return parse_digits(text, 10, value);
}

uint64_t hex_argument(const std::string &text, const char *what)
{
    uint64_t value;
    // reject throws, so value is only read once it has been set.
    if (!parse_hex(text, &value))
        reject("%s \"%s\" is not a hexadecimal number", what, text.c_str());
    return value;
}

std::string bare_hex(uint64_t value)
{
    char text[24];
    snprintf(text, sizeof text, "%llx", (unsigned long long)value);
    return text;
}
