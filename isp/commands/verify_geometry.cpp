// Whether an ISP image fits a unit of a given geometry (--nand, --emmc):
// the figures the unit's own checks would reach, found at the desk.
#include "commands/verify.h"

#include "format/arguments.h"
#include "format/partition_table.h"
#include "host/failure.h"
#include "isp.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns a --nand or --emmc value into a unit_geometry and compares the partition table in the
// global isp_info with it. take_unit_option hands the value to parse_nand or parse_emmc, which end
// the process on a bad one, so the checks divide and subtract without guards of their own.
// unit_fit picks the checks by medium and collects their findings as text; verify_fit turns those
// into lines of the report. isp_info.header must hold the image's table before unit_fit runs.
constexpr uint64_t EMMC_BLOCK = 512;
// The GPT that the eMMC script writes: partitions from 1 MiB on; at the
// end of the device the backup table (32 blocks of entries and a header).
constexpr uint64_t GPT_FIRST_PARTITION = 0x100000;
constexpr uint64_t GPT_BACKUP_BYTES = 33 * EMMC_BLOCK;

// Declared apart from its definition because GCC takes no attribute after the declarator of a
// function definition. Parameter 3 is the format and 4 the first value, so the compiler checks
// each call's arguments.
void add_finding(std::vector<fit_finding> *findings, bool ok, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

void add_finding(std::vector<fit_finding> *findings, bool ok, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    // After a failed vasprintf the pointer is undefined; resetting it keeps the free below
    // harmless, and the finding still carries its verdict, with empty text.
    if (vasprintf(&text, fmt, ap) < 0)
        text = nullptr;
    va_end(ap);
    findings->push_back({ok, text ? text : ""});
    free(text);
}

[[noreturn]] void refuse(const char *option, const char *value, const char *why)
{
    isp_fail_msg("Error: %s %s is refused: %s. Usage: --nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] "
                 "or --emmc SIZE (sizes as pack_image takes them, such as 128M or 0x20000).\n",
                 option, printable_name(value).c_str(), why);
}

// `value` is the whole option text and serves the message only; `field` is the part that is
// parsed. A refusal ends the process, so a returned size always parsed.
uint64_t size_field(const char *option, const char *value, const std::string &field)
{
    uint64_t size;
    std::string why;
    if (!parse_unit_size_argument(field.c_str(), &size, &why))
        refuse(option, value, ("\"" + printable_name(field) + "\": " + why).c_str());
    return size;
}

void parse_nand(const char *option, const char *value, unit_geometry *unit)
{
    // Starts with one empty field, so a value without commas gives one field and "128M,0x20000,4"
    // three. A trailing comma adds an empty field, which goes to the size parser instead of
    // standing for the default.
    std::vector<std::string> fields(1);
    for (const char *p = value; *p; p++) {
        if (*p == ',')
            fields.emplace_back();
        else
            fields.back() += *p;
    }
    if (fields.size() > 3)
        refuse(option, value, "it takes at most three sizes");
    unit->medium = UNIT_NAND;
    unit->size = size_field(option, value, fields[0]);
    // Fields left out keep the defaults that unit_geometry sets: 0x20000 and no bad blocks.
    if (fields.size() > 1)
        unit->erase_block = size_field(option, value, fields[1]);
    if (fields.size() > 2)
        unit->bad_blocks = size_field(option, value, fields[2]);
    const uint64_t block = unit->erase_block;
    // Zero needs its own test: it would pass the bit test and then divide by zero below. 0x20000 &
    // 0x1ffff is 0, a power of two; 0x30000 & 0x2ffff leaves 0x20000 and is refused.
    if (block == 0 || (block & (block - 1)) != 0)
        refuse(option, value, "the erase block is not a power of two");
    if (unit->size % block != 0 || unit->size / block < 2)
        refuse(option, value, "the size is not a whole number of at least two erase blocks");
    // The two-block minimum above keeps this subtraction from wrapping, and subtracting here
    // avoids an overflow of bad_blocks + 2. 128 MiB in blocks of 0x20000 is 1024 blocks, so up to
    // 1022 may be bad.
    if (unit->bad_blocks > unit->size / block - 2)
        refuse(option, value, "it leaves fewer than two good erase blocks");
}

void parse_emmc(const char *option, const char *value, unit_geometry *unit)
{
    unit->medium = UNIT_EMMC;
    unit->size = size_field(option, value, value);
    // The bound is 0x100000 + 0x4200 = 0x104200 and is itself refused, as it leaves no block for
    // userdata; the smallest size taken is 0x104400.
    if (unit->size % EMMC_BLOCK != 0 || unit->size <= GPT_FIRST_PARTITION + GPT_BACKUP_BYTES)
        refuse(option, value, "an eMMC is a whole number of 512-byte blocks, above 1 MiB");
}

// "NAND of 0x8000000 bytes, erase blocks of 0x20000, 0 bad".
std::string unit_description(const unit_geometry &unit)
{
    char text[160];
    if (unit.medium == UNIT_NAND)
        snprintf(text, sizeof text, "NAND of 0x%" PRIx64 " bytes, erase blocks of 0x%" PRIx64
                 ", %" PRIu64 " bad", unit.size, unit.erase_block, unit.bad_blocks);
    else
        snprintf(text, sizeof text, "eMMC of 0x%" PRIx64 " bytes", unit.size);
    return text;
}

// The NAND unit's sanity check: the total that the script hands it (the
// partitions and 1/32 more for blocks that go bad) against the good
// blocks after block 0, which holds the boot header.
void check_nand_total(std::vector<fit_finding> *findings, const unit_geometry &unit,
                       const char *unit_text)
{
    uint64_t sum = 0;
    // Adds every entry, named or not, in 64 bits, so that a total of 4 GiB or more shows up
    // instead of wrapping.
    for (const partition_info &entry : isp_info.header.partition_info)
        sum += entry.part_size;
    const uint64_t required = sum + sum / 32;
    // With 1024 blocks and 4 bad, 1020 are good and 1019 count: 0x7f60000 bytes. parse_nand leaves
    // at least two good blocks, so the capacity is never below one block.
    const uint64_t good = unit.size / unit.erase_block - unit.bad_blocks;
    const uint64_t capacity = (good - 1) * unit.erase_block;
    // Fails whatever the chip's capacity, since a total beyond 32 bits can't reach the sanity
    // check intact.
    if (required > UINT32_MAX)
        add_finding(findings, false, "%s: the partitions need 0x%" PRIx64 " bytes with 1/32 for bad "
                    "blocks, 4 GiB or more; the NAND script hands the sanity check the 32-bit "
                    "figure 0x%x", unit_text, required, cal_total_nand_size_required());
    else
        add_finding(findings, required <= capacity, "%s: the image needs 0x%" PRIx64 " bytes "
                    "(partitions of 0x%" PRIx64 " and 1/32 more for bad blocks); the chip has "
                    "0x%" PRIx64 " in %" PRIu64 " good blocks after block 0%s", unit_text,
                    required, sum, capacity, good - 1,
                    required <= capacity ? "" : ": the unit's sanity check refuses it");
}

// The last boot-area entry keeps its partition size free after its data,
// and its MTD partition ends there: on an erase block only when that size
// is a whole number of erase blocks.
void check_boot_area_end(std::vector<fit_finding> *findings, const unit_geometry &unit,
                          const char *unit_text)
{
    for (int i = 0; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        // The first flagged entry with a size decides, and the loop ends there; a table without
        // one yields no finding.
        if (!(entry.flags & PART_FLAG_BOOT_AREA_END) || entry.part_size == 0)
            continue;
        // With erase blocks of 0x20000, a size of 0x60000 is three whole blocks, while 0x50000
        // leaves 0x10000 over and fails.
        if (entry.part_size % unit.erase_block != 0)
            add_finding(findings, false, "%s: entry %d (%s), the last boot-area entry, has the size "
                        "0x%x, not a whole number of erase blocks of 0x%" PRIx64 ": the NAND "
                        "script can't add its partition, and reading it back fails", unit_text,
                        i, shown_name(entry).c_str(), entry.part_size, unit.erase_block);
        else
            add_finding(findings, true, "%s: entry %d (%s), the last boot-area entry, is 0x%x bytes, "
                      "%" PRIu64 " whole erase blocks", unit_text, i, shown_name(entry).c_str(),
                      entry.part_size, entry.part_size / unit.erase_block);
        return;
    }
}

// The eMMC script's GPT: every entry from 1 up to the first unnamed one,
// at its size in whole KiB (the size text of the partition list), from
// 1 MiB on, then "userdata" with at least one block, then the backup table.
void check_emmc_total(std::vector<fit_finding> *findings, const unit_geometry &unit,
                       const char *unit_text)
{
    uint64_t listed = 0;
    for (int i = 1; i < NUM_OF_PARTITION; i++) {
        const partition_info &entry = isp_info.header.partition_info[i];
        if (entry.file_name[0] == '\0')
            break;
        // Dividing before multiplying drops the part below 1 KiB: 1536 bytes count as 1024.
        listed += entry.part_size / 1024 * 1024;
    }
    // For 0x3000000 bytes of partitions: 0x100000 + 0x3000000 + 0x200 + 0x4200 = 0x3104400.
    const uint64_t required = GPT_FIRST_PARTITION + listed + EMMC_BLOCK + GPT_BACKUP_BYTES;
    const bool fits = required <= unit.size;
    char outcome[96];
    // The required total already holds one userdata block, so it is added back: an exact fit
    // leaves userdata 0x200 bytes. The subtraction would wrap if the table didn't fit, hence the
    // branch.
    if (fits)
        snprintf(outcome, sizeof outcome, "userdata keeps 0x%" PRIx64,
                 unit.size - required + EMMC_BLOCK);
    else
        snprintf(outcome, sizeof outcome, "the device has 0x%" PRIx64 ": the unit can't "
                 "write the table", unit.size);
    add_finding(findings, fits, "%s: the partition table needs 0x%" PRIx64 " bytes (partitions "
                "of 0x%" PRIx64 " from 1 MiB on, a block of userdata and the backup table); %s",
                unit_text, required, listed, outcome);
}

}  // namespace

bool take_unit_option(int argc, char **argv, int *i, unit_geometry *unit)
{
    const char *arg = argv[*i];
    const char *names[] = {"--nand", "--emmc"};
    for (const char *name : names) {
        const size_t length = strlen(name);
        // The character after the name must end the argument or be "=", so "--nandx" is no match
        // while "--nand=128M" is.
        if (strncmp(arg, name, length) != 0 || (arg[length] != '\0' && arg[length] != '='))
            continue;
        // The medium doubles as the mark that a geometry was given, so a second option is refused
        // even when it is of the other kind.
        if (unit->medium != UNIT_NONE)
            isp_fail_msg("Error: give one unit geometry, --nand or --emmc, once.\n");
        const char *value;
        // With "=" *i stays where it is; otherwise it moves onto the value, and the caller's own
        // step then goes beyond it.
        if (arg[length] == '=')
            value = arg + length + 1;
        else if (*i + 1 < argc)
            value = argv[++*i];
        else
            isp_fail_msg("Error: %s needs a value: --nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] or "
                         "--emmc SIZE.\n", name);
        if (strcmp(name, "--nand") == 0)
            parse_nand(name, value, unit);
        else
            parse_emmc(name, value, unit);
        return true;
    }
    return false;
}

void refuse_unit_for_package(const char *path)
{
    isp_fail_msg("Error: --nand and --emmc check an ISP image; %s is an update package, "
                 "which keeps the partition layout of the image it was made from: check "
                 "that image against the unit.\n", printable_name(path).c_str());
}

// UNIT_NONE gives an empty list, so verify_fit then reports nothing.
std::vector<fit_finding> unit_fit(const unit_geometry &unit)
{
    std::vector<fit_finding> findings;
    const std::string text = unit_description(unit);
    if (unit.medium == UNIT_NAND) {
        check_nand_total(&findings, unit, text.c_str());
        check_boot_area_end(&findings, unit, text.c_str());
    } else if (unit.medium == UNIT_EMMC) {
        check_emmc_total(&findings, unit, text.c_str());
    }
    return findings;
}

void verify_fit(verify_report *report, const unit_geometry &unit)
{
    for (const fit_finding &finding : unit_fit(unit)) {
        // The text goes through "%s" because it can hold an entry's name, where a percent sign
        // would otherwise be read as a format.
        if (finding.ok)
            verify_ok(report, "%s", finding.text.c_str());
        else
            verify_fail(report, "%s", finding.text.c_str());
    }
}
