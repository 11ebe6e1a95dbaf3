// NAND commands: nand info/erase.chip/erase.part/bad/write/read, the
// boot-area forms write.bblk/read.bblk and write.bhdr, the partition table
// (mtdparts) and the platform's sanity check and good-block search.
#include "loader/commands.h"

#include "base/byte_order.h"
#include "base/crypto.h"
#include "base/model_error.h"
#include "base/numbers.h"
#include "loader/command_table.h"
#include "model/mtd_table.h"

#include <cstdio>
#include <vector>

namespace {

// The boot header at NAND address 0 that the chip's boot ROM reads: the
// chip geometry and the length of the first-stage loader in the first
// boot-area blocks, in one page; the rest of block 0 stays erased.
constexpr uint32_t BOOT_HEADER_MAGIC = 0x52444842;  // "BHDR"

bool load_table(session &s, std::vector<mtd_partition> *table)
{
    std::string error;
    if (parse_mtdparts(s.env.get("mtdparts"), session_nand(s).chip_size(), table, &error))
        return true;
    command_failed("%s", error.c_str());
    return false;
}

struct nand_span {
    uint64_t offset;
    uint64_t limit;  // a named partition's end, or the chip's
};

// A NAND address, or a partition name meaning its start.
bool resolve_span(session &s, const std::string &text, nand_span *span)
{
    nand_flash &chip = session_nand(s);
    uint64_t address;
    if (parse_hex(text, &address)) {
        if (address >= chip.chip_size()) {
            command_failed("NAND address 0x%llx lies beyond the chip", (unsigned long long)address);
            return false;
        }
        *span = {address, chip.chip_size()};
        return true;
    }
    std::vector<mtd_partition> table;
    if (!load_table(s, &table))
        return false;
    const mtd_partition *p = find_mtd_partition(table, text);
    if (!p) {
        command_failed("no NAND partition \"%s\"", text.c_str());
        return false;
    }
    *span = {p->offset, p->offset + p->size};
    return true;
}

// "nand write|read[.bblk] ram nand length"; the .bblk forms keep whole
// erase blocks to themselves.
int transfer(session &s, const arguments &argv, bool write, bool boot_blocks)
{
    nand_flash &chip = session_nand(s);
    const uint64_t ram_address = hex_argument(argv[2], "RAM address");
    const uint64_t length = hex_argument(argv[4], "length");
    uint8_t *data = s.memory.at(ram_address, length, "NAND transfer buffer");
    nand_span span;
    if (!resolve_span(s, argv[3], &span))
        return 1;
    if (boot_blocks && span.offset % chip.block_size())
        return command_failed("boot blocks start on an erase block; 0x%llx does not",
                              (unsigned long long)span.offset);
    printf("NAND %s: device 0 offset 0x%llx, size 0x%llx\n", write ? "write" : "read",
           (unsigned long long)span.offset, (unsigned long long)length);
    uint64_t end;
    std::string error;
    const bool ok = write ? chip.write_skip_bad(span.offset, span.limit, data, length, &end, &error)
                          : chip.read_skip_bad(span.offset, span.limit, data, length, &end, &error);
    if (!ok)
        return command_failed("NAND %s: %s", write ? "write" : "read", error.c_str());
    printf(" 0x%llx bytes %s: OK\n", (unsigned long long)length, write ? "written" : "read");
    if (boot_blocks && write) {
        const uint64_t block = chip.block_size();
        s.env.set("isp_addr_next", bare_hex((end + block - 1) / block * block));
    } else if (!boot_blocks) {
        s.env.set(write ? "isp_addr_nand_write_next" : "isp_addr_nand_read_next", bare_hex(end));
    }
    return 0;
}

int nand_info(session &s, const arguments &)
{
    nand_flash &chip = session_nand(s);
    printf("Device 0: nand0, sector size %llu KiB\n  Page size %llu b\n  Erase size %llu b\n"
           "  size %llu MiB\n",
           (unsigned long long)(chip.block_size() >> 10), (unsigned long long)NAND_PAGE_SIZE,
           (unsigned long long)chip.block_size(), (unsigned long long)(chip.chip_size() >> 20));
    s.env.set("nand_writesize", bare_hex(NAND_PAGE_SIZE));
    s.env.set("nand_erasesize", bare_hex(chip.block_size()));
    return 0;
}

int nand_erase_chip(session &s, const arguments &)
{
    nand_flash &chip = session_nand(s);
    printf("NAND erase.chip: device 0 whole chip\n");
    chip.erase(0, chip.chip_size());
    printf("OK\n");
    return 0;
}

int nand_erase_part(session &s, const arguments &argv)
{
    nand_flash &chip = session_nand(s);
    std::vector<mtd_partition> table;
    if (!load_table(s, &table))
        return 1;
    const mtd_partition *p = find_mtd_partition(table, argv[2]);
    if (!p)
        return command_failed("no NAND partition \"%s\"", argv[2].c_str());
    if (p->offset % chip.block_size() || p->size % chip.block_size())
        return command_failed("partition %s is not made of whole erase blocks", argv[2].c_str());
    printf("NAND erase.part: device 0 offset 0x%llx, size 0x%llx\n",
           (unsigned long long)p->offset, (unsigned long long)p->size);
    chip.erase(p->offset, p->size);
    printf("OK\n");
    return 0;
}

int nand_bad(session &s, const arguments &)
{
    nand_flash &chip = session_nand(s);
    printf("\nDevice 0 bad blocks:\n");
    for (uint64_t block : chip.bad_blocks())
        printf("  %08llx\n", (unsigned long long)(block * chip.block_size()));
    return 0;
}

int nand_write(session &s, const arguments &argv)
{
    return transfer(s, argv, true, false);
}

int nand_read(session &s, const arguments &argv)
{
    return transfer(s, argv, false, false);
}

int nand_write_bblk(session &s, const arguments &argv)
{
    return transfer(s, argv, true, true);
}

int nand_read_bblk(session &s, const arguments &argv)
{
    return transfer(s, argv, false, true);
}

int nand_write_bhdr(session &s, const arguments &argv)
{
    nand_flash &chip = session_nand(s);
    if (argv[2] != "auto")
        reject("nand write.bhdr takes its NAND parameters from the chip (\"auto\"), not \"%s\"",
               argv[2].c_str());
    if (hex_argument(argv[3], "NAND address") != 0)
        return command_failed("the boot header lives at NAND address 0");
    const uint64_t loader_length = hex_argument(argv[4], "loader length");
    if (loader_length > 0xFFFFFFFF)
        return command_failed("loader length 0x%llx does not fit the boot header",
                              (unsigned long long)loader_length);
    std::vector<uint8_t> page(NAND_PAGE_SIZE, 0xFF);
    const uint32_t fields[7] = {BOOT_HEADER_MAGIC,
                                1,
                                (uint32_t)NAND_PAGE_SIZE,
                                (uint32_t)chip.block_size(),
                                (uint32_t)(chip.block_size() / NAND_PAGE_SIZE),
                                (uint32_t)chip.block_count(),
                                (uint32_t)loader_length};
    for (int f = 0; f < 7; f++)
        put_le(&page[4 * f], fields[f], 4);
    put_le(&page[28], crc32_of(page.data(), 28), 4);
    chip.program(0, page.data(), page.size());
    printf("NAND boot header written at 0x0 (loader 0x%llx bytes)\n",
           (unsigned long long)loader_length);
    s.env.set("isp_addr_next", bare_hex(chip.block_size()));
    return 0;
}

const command_entry nand_commands[] = {
    {"info", 2, 2, nand_info, "nand info"},
    {"erase.chip", 2, 2, nand_erase_chip, "nand erase.chip"},
    {"erase.part", 3, 3, nand_erase_part, "nand erase.part partition"},
    {"bad", 2, 2, nand_bad, "nand bad"},
    {"write", 5, 5, nand_write, "nand write ram_address nand_address|partition length"},
    {"read", 5, 5, nand_read, "nand read ram_address nand_address|partition length"},
    {"write.bblk", 5, 5, nand_write_bblk, "nand write.bblk ram_address nand_address|partition length"},
    {"read.bblk", 5, 5, nand_read_bblk, "nand read.bblk ram_address nand_address|partition length"},
    {"write.bhdr", 5, 5, nand_write_bhdr, "nand write.bhdr auto 0 loader_length"},
};

int mtdparts_show(session &s)
{
    std::vector<mtd_partition> table;
    if (!load_table(s, &table))
        return 1;
    printf("device nand0 <%s>, # parts = %zu\n", MTD_ID, table.size());
    for (size_t i = 0; i < table.size(); i++)
        printf(" #: %zu %-16s 0x%08llx 0x%08llx\n", i, table[i].name.c_str(),
               (unsigned long long)table[i].size, (unsigned long long)table[i].offset);
    return 0;
}

int mtdparts_default(session &s, const arguments &)
{
    s.env.set("mtdids", MTDIDS_DEFAULT);
    s.env.unset("mtdparts");  // the unit has no built-in partitions
    return 0;
}

int mtdparts_delall(session &s, const arguments &)
{
    s.env.unset("mtdparts");
    return 0;
}

int mtdparts_add(session &s, const arguments &argv)
{
    nand_flash &chip = session_nand(s);
    if (s.env.get("mtdids") != MTDIDS_DEFAULT)
        return command_failed("mtdids not defined (run \"mtdparts default\" first)");
    if (argv[2] != "nand0")
        return command_failed("no MTD device \"%s\"", argv[2].c_str());
    const std::string name = argv[4];
    if (name.empty() || name.find_first_of(",():@") != std::string::npos)
        return command_failed("\"%s\" is not a partition name", name.c_str());
    std::vector<mtd_partition> table;
    if (!load_table(s, &table))
        return 1;
    mtd_partition part{name, 0, 0, false};
    const std::string geometry = argv[3];
    const size_t at = geometry.find('@');
    const std::string size_text = geometry.substr(0, at);
    if (at != std::string::npos) {
        if (!parse_number(geometry.substr(at + 1), &part.offset))
            reject("partition offset \"%s\" is not a number", geometry.substr(at + 1).c_str());
    } else {
        for (const mtd_partition &p : table)
            part.offset = std::max(part.offset, p.offset + p.size);
    }
    part.rest = size_text == "-";
    if (!part.rest && !parse_number(size_text, &part.size))
        reject("partition size \"%s\" is not a number", size_text.c_str());
    if (part.offset >= chip.chip_size() || (!part.rest && part.size > chip.chip_size() - part.offset))
        return command_failed("partition %s lies beyond the chip", name.c_str());
    if (part.rest)
        part.size = chip.chip_size() - part.offset;
    if (part.offset % chip.block_size() || part.size % chip.block_size() || part.size == 0)
        return command_failed("partition %s (0x%llx@0x%llx) is not made of whole erase blocks "
                              "of 0x%llx bytes",
                              name.c_str(), (unsigned long long)part.size,
                              (unsigned long long)part.offset,
                              (unsigned long long)chip.block_size());
    for (const mtd_partition &p : table) {
        if (p.name == name)
            return command_failed("partition %s exists already", name.c_str());
        if (part.offset < p.offset + p.size && p.offset < part.offset + part.size)
            return command_failed("partition %s overlaps partition %s", name.c_str(),
                                  p.name.c_str());
    }
    size_t position = 0;
    while (position < table.size() && table[position].offset < part.offset)
        position++;
    table.insert(table.begin() + position, part);
    s.env.set("mtdparts", format_mtdparts(table));
    return 0;
}

const command_entry mtdparts_commands[] = {
    {"default", 2, 2, mtdparts_default, "mtdparts default"},
    {"delall", 2, 2, mtdparts_delall, "mtdparts delall"},
    {"add", 5, 6, mtdparts_add, "mtdparts add nand0 size[@offset] name"},
};

}  // namespace

nand_flash &session_nand(session &s)
{
    if (!s.device.nand())
        reject("this unit has no NAND flash (its storage is eMMC)");
    return *s.device.nand();
}

int do_nand(session &s, const arguments &argv)
{
    return run_sub_command(s, argv, nand_commands);
}

int do_mtdparts(session &s, const arguments &argv)
{
    if (argv.size() == 1)
        return mtdparts_show(s);
    return run_sub_command(s, argv, mtdparts_commands);
}

// Status 0 when the total fits the good blocks after block 0.  A required
// block size below the erase block is accepted: every area is rounded up
// to whole good erase blocks when it is placed (find_area).
int do_ispkx_sanity_check(session &s, const arguments &argv)
{
    nand_flash &chip = session_nand(s);
    const uint64_t block_size = hex_argument(argv[2], "block size");
    const uint64_t total = hex_argument(argv[3], "total size");
    if (block_size == 0 || (block_size & (block_size - 1)))
        return command_failed("required block size 0x%llx is not a power of two",
                              (unsigned long long)block_size);
    const uint64_t capacity = (chip.good_block_count() - 1) * chip.block_size();
    printf("sanity check: 0x%llx bytes required, 0x%llx in %llu good blocks after block 0\n",
           (unsigned long long)total, (unsigned long long)capacity,
           (unsigned long long)(chip.good_block_count() - 1));
    if (block_size < chip.block_size())
        printf("sanity check: partitions sized in 0x%llx bytes take whole erase blocks of 0x%llx\n",
               (unsigned long long)block_size, (unsigned long long)chip.block_size());
    if (total > capacity)
        return command_failed("the image needs 0x%llx bytes; the chip has 0x%llx in good blocks",
                              (unsigned long long)total, (unsigned long long)capacity);
    return 0;
}

int do_ispkx_find_area(session &s, const arguments &argv)
{
    nand_flash &chip = session_nand(s);
    const uint64_t block = chip.block_size();
    const uint64_t start = hex_argument(argv[2], "start");
    const uint64_t size = hex_argument(argv[3], "size");
    const uint64_t needed = (size + block - 1) / block;
    if (needed == 0)
        return command_failed("find_area needs a size");
    uint64_t b = (start + block - 1) / block;
    while (b < chip.block_count() && chip.is_bad(b))
        b++;  // an area starts on a good block
    const uint64_t first = b;
    uint64_t good = 0;
    for (; b < chip.block_count() && good < needed; b++)
        good += !chip.is_bad(b);
    if (good < needed)
        return command_failed("no area of 0x%llx good bytes from 0x%llx", (unsigned long long)size,
                              (unsigned long long)start);
    const uint64_t area_start = first * block, area_end = b * block;
    s.env.set("isp_find_area_start", bare_hex(area_start));
    s.env.set("isp_find_area_new_size", bare_hex(area_end - area_start));
    s.env.set("isp_find_area_end", bare_hex(area_end));
    printf("find_area: 0x%llx bytes at 0x%llx..0x%llx\n", (unsigned long long)size,
           (unsigned long long)area_start, (unsigned long long)area_end);
    return 0;
}
