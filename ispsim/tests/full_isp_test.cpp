// Packing with the built isp, then programming modelled units with the ISP
// image: every partition must read back as its padded file, the layout must
// be saved, and a damaged or aborted run must leave no layout saved.
#include "ispsim_fixture.h"

#include "isp.h"

#include <regex>

namespace {

// Both values are in bytes. A size of 0 stands for a "-" entry, the mtdparts form for "the rest of
// the chip", so it does not mean an empty area.
struct mtd_area {
    unsigned long long offset, size;
};

// Scans the text for entries of the form size@offset(name) and skips whatever lies between them,
// such as the device name in front. "0x20000@0x0(nand_header)" gives nand_header offset 0 and size
// 0x20000. Only lower-case hex with an explicit offset matches, and a repeated name keeps its last
// entry.
std::map<std::string, mtd_area> mtd_areas(const std::string &mtdparts)
{
    std::map<std::string, mtd_area> areas;
    const std::regex entry(R"((0x[0-9a-f]+|-)@0x([0-9a-f]+)\(([^)]+)\))");
    for (std::sregex_iterator it(mtdparts.begin(), mtdparts.end(), entry), end; it != end; ++it) {
        const std::string size = (*it)[1];
        areas[(*it)[3]] = {std::stoull((*it)[2], nullptr, 16),
                           size == "-" ? 0 : std::stoull(size, nullptr, 16)};
    }
    return areas;
}

class FullIspTest : public IspsimTest {
protected:
    // Every partition of the example reads back as its padded file; entry
    // 0 from `first_entry_area` (its MTD partition or eMMC boot partition).
    void expect_partitions_hold_files(const std::string &unit, const std::string &first_entry_area)
    {
        // pack() leaves the padded files in "img", so the image must have been packed into that
        // folder from example_partitions() before this runs.
        const std::vector<example_partition> parts = example_partitions();
        for (size_t i = 0; i < parts.size(); i++) {
            const std::string padded = read_file(path("img/" + parts[i].name));
            const std::string held = read_partition(unit, i == 0 ? first_entry_area : parts[i].name);
            // An area may be longer than its file because it is rounded up or has spare room, so
            // only the first padded.size() bytes are compared. The ASSERT leaves this helper, not
            // the test that called it.
            ASSERT_GE(held.size(), padded.size()) << parts[i].name;
            // Comparing to a bool keeps megabytes of binary data out of the failure message.
            EXPECT_TRUE(held.compare(0, padded.size(), padded) == 0) << parts[i].name;
        }
    }

    // Reads the environment with the standard U-Boot tool instead of ispsim, through the
    // fw_env.config in the unit's folder, so the stored format is checked by a second reader.
    void expect_fw_printenv_reads_part_sizes(const std::string &unit)
    {
        const run_result tool = run_program(dir, "/usr/bin/fw_printenv",
                                            {"-c", path(unit + "/fw_env.config"), "part_sizes"});
        EXPECT_EQ(tool.status, 0) << tool.err;
        EXPECT_EQ(tool.out, "part_sizes=" + example_part_sizes() + "\n");
    }
};

TEST_F(FullIspTest, NandWithFactoryBadBlocksHoldsEveryPartitionAndItsLayout)
{
    const std::string image = pack("img", example_partitions(), 1);
    // Block 1 lies in the boot area, block 17 where version_info would
    // start (so it falls between partitions), block 25 inside the kernel.
    init_unit("unit", {"--medium", "nand", "--nand-size", "0x1000000", "--bad-blocks", "1,17,25"});
    write_file(fat + "/ISPBOOOT.BIN", read_file(image));
    const run_result run = on_unit("unit", {"isp", "--storage", fat});
    // An ASSERT, since the later checks would only repeat the failure on a unit that was not fully
    // programmed.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("progress: 50%"), std::string::npos);
    EXPECT_NE(run.out.find("progress: 100%"), std::string::npos);
    EXPECT_NE(run.out.find("ISP all: Done"), std::string::npos);

    expect_partitions_hold_files("unit", "xboot1");
    std::map<std::string, std::string> env = saved_env("unit");
    EXPECT_EQ(env["part_sizes"], example_part_sizes());
    // count() is used for names that must be absent, because env[...] would insert an empty value
    // and hide the difference.
    EXPECT_EQ(env.count("isp_ram_addr"), 0u) << "working variables are removed before saving";
    EXPECT_EQ(env.count("isp_all_or_update_done"), 0u);

    // The erase block is 128 KiB, so the 0x1000000 chip has 128 blocks and bad block 17 covers
    // 0x220000 to 0x23ffff.
    const unsigned long long block = 0x20000;
    std::map<std::string, mtd_area> areas = mtd_areas(env["mtdparts"]);
    // Seven packed partitions plus nand_header and userdata make nine. It must stop here on a
    // mismatch, as areas[...] below would invent zero-filled records for missing names.
    ASSERT_EQ(areas.size(), 9u) << env["mtdparts"];
    EXPECT_EQ(areas["nand_header"].offset, 0u);
    EXPECT_EQ(areas["nand_header"].size, block);
    EXPECT_EQ(areas["xboot1"].offset, block);
    // xboot1 starts at 0x20000, which is bad block 1, so its 30000 bytes go into block 2 and the
    // area covers both blocks, 0x40000 in all.
    EXPECT_EQ(areas["xboot1"].size, 2 * block) << "the bad block 1 and the block written";
    // The offset stands on both sides, so this pins the size: 0x20000 for the one block that holds
    // 100000 bytes, plus 0x40000, gives 0x60000.
    EXPECT_EQ(areas["uboot2"].offset + areas["uboot2"].size,
              areas["uboot2"].offset + block + 0x40000)
        << "uboot2's blocks and then its part size up to the first partition";
    // A bad block between two partitions belongs to neither: runtime_cfg ends at 0x220000 and
    // version_info starts one block later, at 0x240000.
    EXPECT_EQ(areas["version_info"].offset,
              areas["runtime_cfg"].offset + areas["runtime_cfg"].size + block)
        << "version_info starts after the bad block 17";
    EXPECT_EQ(areas["version_info"].size, block) << "4 KiB take a whole erase block";
    // A bad block inside a partition widens its area instead, here to 0x420000, so that the full
    // 0x400000 of good blocks remains.
    EXPECT_EQ(areas["kernel"].size, 0x400000 + block) << "the kernel's area spans bad block 25";
    EXPECT_EQ(areas["userdata"].offset, areas["rootfs"].offset + areas["rootfs"].size);

    // The bad blocks were never programmed: they still read as factory marked.
    const std::string chip = read_file(path("unit/nand.bin"));
    // In the model a factory-bad block reads as zeros throughout. Any write or erase that reached
    // one would leave other bytes in this raw view of the chip.
    for (unsigned long long bad : {1ull, 17ull, 25ull})
        EXPECT_EQ(chip.substr(bad * block, block), std::string(block, '\0')) << bad;

    // The boot header records the first loader's programmed length.
    const std::string header = read_partition("unit", "nand_header");
    EXPECT_EQ(header.substr(0, 4), "BHDR");
    // The 32-bit little-endian word at byte 24 of the header must equal the image_size of table
    // entry 0, which is xboot1.
    EXPECT_EQ(read_le32(header, 24), table_entry(read_file(image), 0).image_size);

    expect_fw_printenv_reads_part_sizes("unit");
}

// The same image as in the NAND test, but entry 0 goes to the eMMC boot partition and the others
// to the user area, where a GPT describes them.
TEST_F(FullIspTest, EmmcHoldsEveryPartitionAndAGptThatSfdiskReads)
{
    const std::string image = pack("img", example_partitions(), 1);
    init_unit("unit", {"--medium", "emmc", "--emmc-size", "0x1000000"});
    write_file(fat + "/ISPBOOOT.BIN", read_file(image));
    const run_result run = on_unit("unit", {"isp", "--storage", fat, "--if", "mmc"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ISP file from SD Card"), std::string::npos);

    expect_partitions_hold_files("unit", "boot1");
    EXPECT_EQ(saved_env("unit")["part_sizes"], example_part_sizes());
    expect_fw_printenv_reads_part_sizes("unit");

    // sfdisk reads the raw user-area file directly, so the partition table is judged by a tool
    // that shares no code with the model.
    const run_result dump = run_program(dir, "/usr/sbin/sfdisk", {"--dump", path("unit/emmc_user.bin")});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::map<std::string, unsigned long long> sectors;
    // Takes the sector count and the quoted name from each dump line: size= 1024, ...
    // name="uboot1" gives sectors["uboot1"] = 1024.
    const std::regex line(R"(size= *([0-9]+),.*name="([^"]+)\")");
    for (std::sregex_iterator it(dump.out.begin(), dump.out.end(), line), end; it != end; ++it)
        sectors[(*it)[2]] = std::stoull((*it)[1]);
    // Sizes are in 512-byte sectors and come from the pack_image sizes, not the file lengths:
    // version_info's 0x1000 bytes make 8 sectors.
    const std::map<std::string, unsigned long long> expected = {
        {"uboot1", 0x80000 / 512}, {"uboot2", 0x40000 / 512},  {"runtime_cfg", 0x100000 / 512},
        {"version_info", 8},       {"kernel", 0x400000 / 512}, {"rootfs", 0x100000 / 512}};
    for (const auto &part : expected)
        EXPECT_EQ(sectors[part.first], part.second) << part.first << "\n" << dump.out;
    // userdata has no packed size to compare with, so it only has to exist and be non-empty. A
    // missing name would read as 0 here.
    EXPECT_GT(sectors["userdata"], 0u) << dump.out;
    EXPECT_EQ(sectors.size(), expected.size() + 1) << "entry 0 lives in the boot partition";
}

// One row of the parameterised tests. The name becomes part of the test's name, so it must be
// unique and use only letters, digits and underscores; init is handed to init_unit().
struct medium_case {
    const char *name;
    std::vector<std::string> init;
};

// gtest shows a case by its name, not as the bytes of the record.
void PrintTo(const medium_case &c, std::ostream *os) { *os << c.name; }

class FullIspOnEachMedium : public FullIspTest,
                            public ::testing::WithParamInterface<medium_case> {};

TEST_P(FullIspOnEachMedium, ForceAbortWritesNothing)
{
    const std::string image = pack("img", example_partitions(), 1);
    init_unit("unit", GetParam().init);
    // Taken after init, so the comparison at the end covers only what the aborted run did. The
    // digests include the saved environment as well as the flash files.
    const std::map<std::string, std::string> before = unit_digests("unit");
    write_file(fat + "/ISPBOOOT.BIN", read_file(image));
    const run_result run = on_unit("unit", {"isp", "--storage", fat, "--force-abort"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("isp_force_to_abort"), std::string::npos);
    EXPECT_NE(run.err.find("exit -1"), std::string::npos);
    EXPECT_EQ(unit_digests("unit"), before);
}

TEST_P(FullIspOnEachMedium, DamagedImageDataStopsAtTheDigestWithoutSavingTheLayout)
{
    const std::string image = pack("img", example_partitions(), 1);
    init_unit("unit", GetParam().init);
    // Index 5 is the kernel's place in example_partitions(); inserting or moving an entry before
    // it changes which partition is damaged.
    const partition_info kernel = table_entry(read_file(image), 5);
    write_file(fat + "/ISPBOOOT.BIN", read_file(image));
    // Only the copy in the FAT folder is changed. Offset 0x1234 lies well inside the kernel's data
    // of more than 2 MiB, and the table read above stays as packed.
    damage_byte(fat + "/ISPBOOOT.BIN", kernel.image_offset + 0x1234);
    const run_result run = on_unit("unit", {"isp", "--storage", fat});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("md5sum: Error!"), std::string::npos);
    EXPECT_NE(run.err.find("line"), std::string::npos) << run.err;
    // rootfs follows the kernel in the image, so its verifying message would show that the script
    // went on after the failed digest.
    EXPECT_EQ(run.out.find("verifying rootfs"), std::string::npos) << "nothing after the failed chunk";
    // Only what the script saved before it changed the medium: no layout.
    std::map<std::string, std::string> env = saved_env("unit");
    EXPECT_EQ(env.count("part_sizes"), 0u);
    EXPECT_EQ(env.count("mtdparts"), 0u);
    EXPECT_EQ(env.count("blkdevparts"), 0u);
}

// Runs each TEST_P once per medium. The lambda names the runs "nand" and "emmc" instead of by
// index.
INSTANTIATE_TEST_SUITE_P(
    Media, FullIspOnEachMedium,
    ::testing::Values(medium_case{"nand", {"--medium", "nand", "--nand-size", "0x1000000",
                                           "--bad-blocks", "3"}},
                      medium_case{"emmc", {"--medium", "emmc", "--emmc-size", "0x1000000"}}),
    [](const ::testing::TestParamInfo<medium_case> &info) { return std::string(info.param.name); });

}  // namespace
