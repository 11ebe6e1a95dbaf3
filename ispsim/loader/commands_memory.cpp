// Memory, digests, cipher and scripts in RAM: mw.b, mw.l, md.b, md5sum,
// aes dec, source.
#include "loader/commands.h"

#include "base/byte_order.h"
#include "base/crypto.h"
#include "base/model_error.h"
#include "base/numbers.h"
#include "loader/command_table.h"
#include "loader/interpreter.h"
#include "loader/legacy_image.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

uint64_t count_argument(const arguments &argv, size_t index)
{
    return argv.size() > index ? hex_argument(argv[index], "count") : 1;
}

int do_aes_dec(session &s, const arguments &argv)
{
    const uint64_t key_address = hex_argument(argv[2], "key address");
    const uint64_t source = hex_argument(argv[3], "source address");
    const uint64_t destination = hex_argument(argv[4], "destination address");
    // Whole 16-byte blocks, as many as cover the length.
    const uint64_t length = (hex_argument(argv[5], "length") + 15) & ~uint64_t(15);
    uint8_t key[16];
    memcpy(key, s.memory.at(key_address, 16, "AES key"), 16);
    const uint8_t *from = s.memory.at(source, length, "AES source");
    uint8_t *to = s.memory.at(destination, length, "AES destination");
    if (from != to)
        memmove(to, from, length);
    aes128_cbc_decrypt(key, to, length);
    return 0;
}

const command_entry aes_commands[] = {
    {"dec", 6, 6, do_aes_dec, "aes dec key_address source destination length"},
};

}  // namespace

int do_mw_b(session &s, const arguments &argv)
{
    const uint64_t address = hex_argument(argv[1], "address");
    const uint64_t value = hex_argument(argv[2], "value");
    if (value > 0xFF)
        reject("mw.b value 0x%llx is not a byte", (unsigned long long)value);
    const uint64_t count = count_argument(argv, 3);
    memset(s.memory.at(address, count, "mw.b area"), (int)value, count);
    return 0;
}

int do_mw_l(session &s, const arguments &argv)
{
    const uint64_t address = hex_argument(argv[1], "address");
    const uint64_t value = hex_argument(argv[2], "value");
    if (value > 0xFFFFFFFF)
        reject("mw.l value 0x%llx does not fit 32 bits", (unsigned long long)value);
    if (address % 4)
        reject("mw.l address 0x%llx is not word-aligned", (unsigned long long)address);
    const uint64_t count = count_argument(argv, 3);
    uint8_t *p = s.memory.at(address, 4 * count, "mw.l area");
    for (uint64_t i = 0; i < count; i++)
        put_le(p + 4 * i, value, 4);  // the unit is little-endian
    return 0;
}

int do_md_b(session &s, const arguments &argv)
{
    const uint64_t address = hex_argument(argv[1], "address");
    const uint64_t count = argv.size() > 2 ? hex_argument(argv[2], "count") : 0x40;
    const uint8_t *p = s.memory.at(address, count, "md.b area");
    for (uint64_t line = 0; line < count; line += 16) {
        printf("%08llx:", (unsigned long long)(address + line));
        std::string text;
        // A short last line is padded to 16 columns, as on the unit.
        for (uint64_t i = line; i < line + 16; i++) {
            if (i >= count) {
                printf("   ");
                continue;
            }
            printf(" %02x", p[i]);
            text += isprint(p[i]) ? (char)p[i] : '.';
        }
        printf("  %s\n", text.c_str());
    }
    return 0;
}

int do_md5sum(session &s, const arguments &argv)
{
    const uint64_t address = hex_argument(argv[1], "address");
    const uint64_t count = hex_argument(argv[2], "count");
    const std::string digest = md5_hex(s.memory.at(address, count, "md5sum area"), count);
    printf("md5 for %08llx ... %08llx ==> %s\n", (unsigned long long)address,
           (unsigned long long)(address + count - 1), digest.c_str());
    if (argv.size() == 4) {
        if (argv[3].empty() || argv[3].find('=') != std::string::npos)
            reject("\"%s\" is not a variable name", argv[3].c_str());
        s.env.set(argv[3], digest);
    }
    return 0;
}

int do_aes(session &s, const arguments &argv)
{
    return run_sub_command(s, argv, aes_commands);
}

int do_source(session &s, const arguments &argv)
{
    const uint64_t address = hex_argument(argv[1], "address");
    const uint64_t available = RAM_BASE + RAM_SIZE - address;
    const uint8_t *image = s.memory.at(address, LEGACY_HEADER_SIZE, "script image");
    std::string name, text;
    read_script_image(image, available, &name, &text);
    // A script that sources itself would otherwise recurse until the
    // model's stack runs out; no real script chain comes near this depth.
    const int most_nested_sources = 16;
    if (s.source_depth >= most_nested_sources)
        reject("scripts sourced more than %d deep (a script that sources itself?)",
               most_nested_sources);
    printf("## Executing script at %08llx (%s)\n", (unsigned long long)address, name.c_str());
    // A rejection or an exit ends the whole run, so only a normal return
    // needs to step back out.
    s.source_depth++;
    const int status = run_script(s, text, name);
    s.source_depth--;
    // The unit's loader gives the last command's status for a script of
    // one line, and 0 for one of several lines.
    const size_t last = text.find_last_not_of('\n');
    const bool one_line = last == std::string::npos || text.rfind('\n', last) == std::string::npos;
    return one_line ? status : 0;
}
