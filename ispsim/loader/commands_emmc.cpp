// eMMC commands: mmc dev/rescan/part/partconf/write/read, gpt write, uuid,
// and the platform's lookup of a partition's blocks and the record of the
// partition layout for the kernel.
#include "loader/commands.h"

#include "base/crypto.h"
#include "base/model_error.h"
#include "base/numbers.h"
#include "loader/command_table.h"
#include "model/gpt.h"

#include <cstdio>

namespace {

// Runs the eMMC commands against the unit's modelled device, which the handlers reach through
// session_emmc, so that a NAND unit is rejected there. "mmc dev" and "mmc partconf" set the
// device's selected hardware partition, and this selection persists: later reads and writes go to
// it, and "gpt write" insists on the user area. The platform's two commands read the GPT back and
// leave their results in environment variables. Device 0 is the one device accepted.
bool check_device(const std::string &text)
{
    return hex_argument(text, "mmc device") == 0;
}

// Without a partition argument the user area is selected again, so "mmc dev 0" also undoes an
// earlier "mmc dev 0 1".
int mmc_dev(session &s, const arguments &argv)
{
    emmc &device = session_emmc(s);
    if (argv.size() > 2 && !check_device(argv[2]))
        return command_failed("no mmc device %s", argv[2].c_str());
    const uint64_t part = argv.size() > 3 ? hex_argument(argv[3], "hardware partition") : 0;
    // Checked at 64 bits, before the cast to int could cut a large number down to a valid one.
    if (part > 2)
        return command_failed("no hardware partition %llu", (unsigned long long)part);
    device.select((int)part);
    printf("switch to partitions #%llu, OK\nmmc0(part %llu) is current device\n",
           (unsigned long long)part, (unsigned long long)part);
    return 0;
}

// Its one effect is to reject a unit without eMMC; the selected partition stays as it was.
int mmc_rescan(session &s, const arguments &)
{
    session_emmc(s);
    return 0;
}

int mmc_part(session &s, const arguments &)
{
    std::vector<gpt_partition> table;
    if (!read_gpt(session_emmc(s), &table))
        return command_failed("no valid GPT on mmc 0");
    printf("\nPartition Map for MMC device 0  --   Partition Type: EFI\n\n");
    printf("Part\tStart LBA\tEnd LBA\t\tName\n");
    // Partitions are numbered from 1 and the end block is inclusive: a start of 0x800 with 0x100
    // blocks ends at 0x8ff.
    for (size_t i = 0; i < table.size(); i++)
        printf("  %zu\t0x%08llx\t0x%08llx\t\"%s\"\n\tguid:\t%s\n", i + 1,
               (unsigned long long)table[i].first_block,
               (unsigned long long)(table[i].first_block + table[i].block_count - 1),
               table[i].name.c_str(), table[i].uuid.c_str());
    return 0;
}

// "mmc partconf dev boot_ack boot_partition partition_access": the access
// field picks what later block transfers reach.
int mmc_partconf(session &s, const arguments &argv)
{
    emmc &device = session_emmc(s);
    if (!check_device(argv[2]))
        return command_failed("no mmc device %s", argv[2].c_str());
    const uint64_t ack = hex_argument(argv[3], "boot ack");
    const uint64_t boot = hex_argument(argv[4], "boot partition");
    const uint64_t access = hex_argument(argv[5], "partition access");
    // The boot ack and boot partition are only checked for range; the access value alone changes
    // the model, through the same selection as "mmc dev".
    if (ack > 1 || boot > 7 || access > 2)
        return command_failed("partconf values %s %s %s are out of range", argv[3].c_str(),
                              argv[4].c_str(), argv[5].c_str());
    device.select((int)access);
    return 0;
}

// Serves both directions, so that reads and writes share their limits and messages. The table's
// exact count of 5 words guarantees argv[2] to argv[4].
int mmc_transfer(session &s, const arguments &argv, bool write)
{
    emmc &device = session_emmc(s);
    const uint64_t address = hex_argument(argv[2], "RAM address");
    const uint64_t first = hex_argument(argv[3], "block");
    const uint64_t count = hex_argument(argv[4], "block count");
    // Bounds the count before it is multiplied into bytes, because a huge count could wrap the
    // product to a small size that passes for a valid buffer.
    if (count > RAM_SIZE / EMMC_BLOCK_SIZE)
        reject("block count 0x%llx is larger than the modelled RAM", (unsigned long long)count);
    uint8_t *data = s.memory.at(address, count * EMMC_BLOCK_SIZE, "mmc transfer buffer");
    printf("MMC %s: dev # 0, block # %llu, count %llu ... ", write ? "write" : "read",
           (unsigned long long)first, (unsigned long long)count);
    const bool ok = write ? device.write_blocks(first, count, data)
                          : device.read_blocks(first, count, data);
    if (!ok) {
        // The progress text above was left without a line end, so this one puts the error on a
        // line of its own.
        printf("\n");
        return command_failed("blocks 0x%llx..0x%llx lie beyond the %s (0x%llx blocks)",
                              (unsigned long long)first, (unsigned long long)(first + count),
                              emmc_hardware_partition_name(device.selected()),
                              (unsigned long long)device.block_count(device.selected()));
    }
    printf("%llu blocks %s: OK\n", (unsigned long long)count, write ? "written" : "read");
    return 0;
}

int mmc_write(session &s, const arguments &argv)
{
    return mmc_transfer(s, argv, true);
}

int mmc_read(session &s, const arguments &argv)
{
    return mmc_transfer(s, argv, false);
}

// Word counts include "mmc" and the sub-command, and must fit the 2 to 6 words that the top table
// allows for "mmc".
const command_entry mmc_commands[] = {
    {"dev", 2, 4, mmc_dev, "mmc dev [device] [hardware_partition]"},
    {"rescan", 2, 2, mmc_rescan, "mmc rescan"},
    {"part", 2, 2, mmc_part, "mmc part"},
    {"partconf", 6, 6, mmc_partconf, "mmc partconf device boot_ack boot_partition partition_access"},
    {"write", 5, 5, mmc_write, "mmc write ram_address block count"},
    {"read", 5, 5, mmc_read, "mmc read ram_address block count"},
};

int gpt_write(session &s, const arguments &argv)
{
    emmc &device = session_emmc(s);
    if (argv[2] != "mmc" || !check_device(argv[3]))
        return command_failed("no block device %s %s", argv[2].c_str(), argv[3].c_str());
    // The plan below is sized by hardware partition 0, so any other selection is refused before
    // planning.
    if (device.selected() != 0)
        return command_failed("the GPT goes into the user area; the %s is selected",
                              emmc_hardware_partition_name(device.selected()));
    std::string disk_uuid, error;
    std::vector<gpt_partition> partitions;
    // The whole layout is planned before write_gpt is called, so a bad description fails without a
    // table being written.
    if (!plan_gpt(argv[4], device.block_count(0), &disk_uuid, &partitions, &error))
        return command_failed("gpt write: %s", error.c_str());
    write_gpt(device, disk_uuid, partitions);
    printf("Writing GPT: success!\n");
    return 0;
}

const command_entry gpt_commands[] = {
    {"write", 5, 5, gpt_write, "gpt write mmc 0 partitions"},
};

// The first partition of that name wins. The pointer leads into the caller's vector and is valid
// only while that vector lives unchanged.
const gpt_partition *find_gpt_partition(const std::vector<gpt_partition> &table,
                                        const std::string &name)
{
    for (const gpt_partition &p : table)
        if (p.name == name)
            return &p;
    return nullptr;
}

}  // namespace

// Handlers call this instead of using s.device.mmc() directly: the pointer is null on a NAND unit,
// and reject throws before it is dereferenced.
emmc &session_emmc(session &s)
{
    if (!s.device.mmc())
        reject("this unit has no eMMC (its storage is NAND flash)");
    return *s.device.mmc();
}

int do_mmc(session &s, const arguments &argv)
{
    return run_sub_command(s, argv, mmc_commands);
}

int do_gpt(session &s, const arguments &argv)
{
    return run_sub_command(s, argv, gpt_commands);
}

int do_uuid(session &s, const arguments &argv)
{
    uint8_t bytes[16];
    random_bytes(bytes, sizeof bytes);
    // The upper four bits are fixed and the lower four stay random: 0xAB becomes 0x4B.
    bytes[6] = (uint8_t)((bytes[6] & 0x0F) | 0x40);  // version 4
    // Here two bits are fixed and six stay random, so 0xFF becomes 0xBF.
    bytes[8] = (uint8_t)((bytes[8] & 0x3F) | 0x80);  // variant 1
    // 32 hex digits, 4 hyphens and the terminating null make 37.
    char text[37];
    snprintf(text, sizeof text,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
             bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
             bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    s.env.set(argv[1], text);
    return 0;
}

int do_ispkx_set_emmc_blk(session &s, const arguments &argv)
{
    std::vector<gpt_partition> table;
    if (!read_gpt(session_emmc(s), &table))
        return command_failed("no valid GPT on mmc 0");
    const uint64_t offset = hex_argument(argv[3], "block offset");
    const gpt_partition *p = find_gpt_partition(table, argv[2]);
    if (!p)
        return command_failed("no eMMC partition \"%s\"", argv[2].c_str());
    // The offset counts from the partition's start, so the last valid one is block_count - 1; an
    // empty partition accepts none.
    if (offset >= p->block_count)
        return command_failed("block offset 0x%llx lies beyond partition %s",
                              (unsigned long long)offset, argv[2].c_str());
    // Stores the absolute block on the device: a partition starting at 0x2000 with offset 0x10
    // gives 2010, in hex without a prefix.
    s.env.set("isp_emmc_blk", bare_hex(p->first_block + offset));
    return 0;
}

// Records the partition layout for the kernel in blkdevparts, the block
// counterpart of mtdparts.
int do_ispkx_set_emmc_part_info(session &s, const arguments &)
{
    std::vector<gpt_partition> table;
    if (!read_gpt(session_emmc(s), &table))
        return command_failed("no valid GPT on mmc 0");
    std::string text = "mmcblk0:";
    // Each entry is size@offset(name) in bytes, while the GPT counts blocks. With 512-byte blocks,
    // 0x2000 blocks from block 0x800 give 0x400000@0x100000. Entries keep the table's order, and
    // an empty table leaves just the "mmcblk0:" prefix.
    for (size_t i = 0; i < table.size(); i++)
        text += (i ? "," : "") + std::string("0x") +
                bare_hex(table[i].block_count * EMMC_BLOCK_SIZE) + "@0x" +
                bare_hex(table[i].first_block * EMMC_BLOCK_SIZE) + "(" + table[i].name + ")";
    s.env.set("blkdevparts", text);
    return 0;
}
