/*
 * Tests the functions that read the partition table in the global isp_info: name lookup, the size
 * text, the NAND sizing and the dump. Each test first resets and fills that table, through
 * set_table or stamp_isp_info, because its contents outlast a test. It then checks the return
 * value, the text written to a buffer or the captured standard output.
 */
#include "format/partition_table.h"
#include "isp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

struct table_entry {
    const char *name;
    uint32_t part_size;
    uint32_t flags;
};

void set_table(std::initializer_list<table_entry> entries)
{
    // Clears what an earlier test left, so the entries after the given ones stay unused.
    stamp_isp_info();
    int i = 0;
    for (const table_entry &e : entries) {
        partition_info &entry = isp_info.header.partition_info[i++];
        snprintf(entry.file_name, sizeof entry.file_name, "%s", e.name);
        entry.part_size = e.part_size;
        entry.flags = e.flags;
    }
}

std::string part_sizes(int capacity = 0x800)
{
    // The x filler would show up in the result if the function left out the NUL.
    std::vector<char> text(capacity, 'x');
    EXPECT_EQ(compile_string_for_part_sizes(text.data(), capacity), 0);
    return text.data();
}

TEST(PartitionLookup, FindsTheFirstEqualName)
{
    set_table({{"xboot", 0x10000, 5}, {"rootfs", 0x100000, 0}, {"rootfs", 1, 0}});
    EXPECT_EQ(get_partition_info_idx_by_file_name("xboot"), 0);
    EXPECT_EQ(get_partition_info_idx_by_file_name("rootfs"), 1);
    EXPECT_EQ(get_partition_info_idx_by_file_name(""), 3)
        << "an empty name finds the first unused entry";
}

TEST(PartitionLookup, UnknownAndOverlongNamesAreReported)
{
    set_table({{"abcdefghijklmnopqrstuvwxyz01234", 0x100000, 0}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_partition_info_idx_by_file_name("missing"), -1);
    // 32 characters: the name is not cut to the 31 that a table entry holds, or it would match
    // entry 0.
    EXPECT_EQ(get_partition_info_idx_by_file_name(
                  "abcdefghijklmnopqrstuvwxyz012345"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nCan't find file missing\n\n"
              "\nCan't find file abcdefghijklmnopqrstuvwxyz012345\n\n");
    EXPECT_EQ(get_partition_info_idx_by_file_name(
                  "abcdefghijklmnopqrstuvwxyz01234"), 0);
}

TEST(PartSizes, MiBAndKiBTextsSkipLoadersAndEmptySizes)
{
    // The two entries with flags 5 drop out while part2 with flags 3 stays; a size of 0 drops out
    // too. 0x80000 is no whole MiB, so it is written as 512K.
    set_table({{"xboot", 0x10000, 5}, {"uboot", 0x100000, 5},
               {"part2", 0x100000, 3}, {"part3", 0x80000, 0},
               {"empty", 0, 0}, {"part4", 0x1000000, 0}});
    EXPECT_EQ(part_sizes(), "part2_1Mpart3_512Kpart4_16M");
}

TEST(PartSizes, KiBRoundsDown)
{
    // 1500 bytes give 1K and 0x100400 / 1024 = 1025. 0x100200 / 1024 = 1024.5 is written as 1024K,
    // not 1M, since it is no whole MiB.
    set_table({{"a", 1500, 0}, {"b", 0x100400, 0}, {"c", 0x100000 + 0x200, 0}});
    EXPECT_EQ(part_sizes(), "a_1Kb_1025Kc_1024K");
}

TEST(PartSizes, CutAtTheCapacity)
{
    set_table({{"alpha", 0x100000, 0}, {"beta", 0x200000, 0}});
    // The capacity includes the NUL, so 10 leaves 9 characters. A cut text still returns 0.
    EXPECT_EQ(part_sizes(10), "alpha_1Mb");
    EXPECT_EQ(part_sizes(9), "alpha_1M");
    EXPECT_EQ(part_sizes(6), "alpha");
}

struct sizing_case {
    std::vector<uint32_t> sizes;
    uint32_t block_size;
    uint32_t total;
};

TEST(Sizing, BlockSizeAndTotal)
{
    // The block size is the largest power of two that divides each size, or 1 with no sizes:
    // 0x180000 gives 0x80000. The total adds 1/32 to the sum: 0x2000000 + 0x100000 = 0x2100000.
    const sizing_case cases[] = {
        {{0x300000, 0x80000}, 0x80000, 0x380000 + 0x380000 / 32},
        {{0x180000}, 0x80000, 0x180000 + 0xC000},
        {{}, 1, 0},
        {{0x100000, 0x1F00000}, 0x100000, 0x2100000},
        {{0x80000000, 0x80000000}, 0x80000000, 0},  // the sum wraps around
    };
    for (const sizing_case &c : cases) {
        stamp_isp_info();
        for (size_t i = 0; i < c.sizes.size(); i++)
            isp_info.header.partition_info[i + 3].part_size = c.sizes[i];
        EXPECT_EQ(cal_block_size_required(), c.block_size);
        EXPECT_EQ(cal_total_nand_size_required(), c.total);
    }
}

TEST(DumpIspInfo, ListsUsedEntries)
{
    // The flags of 5 don't appear in the dump; the 0x00000000 after the sizes is another field.
    set_table({{"xboot", 0x10000, 5}});
    isp_info.header.partition_info[0].image_size = 0x800;
    isp_info.header.partition_info[0].image_offset = 0x104000;
    strcpy(isp_info.header.partition_info[0].md5,
           "0123456789abcdef0123456789abcdef");
    strcpy(isp_info.file_path[0], "dir/xboot");
    testing::internal::CaptureStdout();
    dump_isp_info();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\ndump_isp_info\n\n"
              "  0: 0x00000800/0x00010000, 0x00000000, xboot                 "
              "              , 0x00104000, 0123456789abcdef0123456789abcdef, "
              "dir/xboot\n\n");
}

}  // namespace
