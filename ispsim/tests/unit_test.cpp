// Making units: the geometry a unit can have, and what init refuses.
#include "ispsim_fixture.h"

#include <algorithm>

namespace {

class UnitTest : public IspsimTest {};

bool ends_with(const std::string &text, const std::string &ending)
{
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

TEST_F(UnitTest, ABlankNandUnitIsErasedExceptItsFactoryBadBlocks)
{
    init_unit("unit", {"--medium", "nand", "--nand-size", "4194304", "--nand-block-size",
                       "0x10000", "--bad-blocks", "5,63"});
    const std::string chip = read_file(path("unit/nand.bin"));
    ASSERT_EQ(chip.size(), 0x400000u);
    for (size_t block = 0; block < 64; block++) {
        const bool bad = block == 5 || block == 63;
        EXPECT_EQ(chip.substr(block * 0x10000, 0x10000), std::string(0x10000, bad ? '\0' : '\xff'))
            << block;
    }
    const run_result env = on_unit("unit", {"env"});
    EXPECT_EQ(env.status, 1) << "nothing saved yet";
}

struct init_case {
    std::string name;
    std::vector<std::string> options;
    std::string message;
};

// gtest shows a case by its name, not as the bytes of the record.
void PrintTo(const init_case &c, std::ostream *os) { *os << c.name; }

class InitRefusals : public IspsimTest, public ::testing::WithParamInterface<init_case> {};

TEST_P(InitRefusals, MakeNoUnit)
{
    std::vector<std::string> args = {"--state", path("unit"), "init"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const run_result run = run_ispsim(dir, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // One line: the reason and where the usage is, not the usage itself.
    EXPECT_EQ(run.err.rfind("ispsim: ", 0), 0u) << run.err;
    EXPECT_TRUE(ends_with(run.err, " (ispsim --help shows the usage)\n")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(file_exists(path("unit/unit.conf")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitRefusals,
    ::testing::Values(
        init_case{"no_medium", {}, "--medium is required"},
        init_case{"other_medium", {"--medium", "floppy"}, "nand or emmc"},
        init_case{"block_zero_bad", {"--medium", "nand", "--bad-blocks", "0"}, "block 0"},
        init_case{"bad_block_beyond_chip",
                  {"--medium", "nand", "--nand-size", "0x100000", "--bad-blocks", "8"},
                  "beyond the chip"},
        init_case{"block_size_not_a_power_of_two",
                  {"--medium", "nand", "--nand-block-size", "0x30000"}, "power of two"},
        init_case{"not_a_number", {"--medium", "nand", "--nand-size", "big"},
                  "--nand-size takes a size (decimal or 0x hexadecimal, optionally followed by "
                  "K, M or G), not \"big\""},
        init_case{"unknown_unit", {"--medium", "emmc", "--emmc-size", "4T"}, "not \"4T\""},
        init_case{"unit_without_number", {"--medium", "emmc", "--emmc-size", "M"}, "not \"M\""},
        init_case{"too_large", {"--medium", "emmc", "--emmc-size", "0x10000000000G"},
                  "takes a size"},
        init_case{"unknown_option", {"--medium", "nand", "--nand-sise", "1M"},
                  "unknown option --nand-sise"},
        init_case{"tiny_emmc", {"--medium", "emmc", "--emmc-size", "0x1000"}, "at least 2 MiB"}),
    [](const ::testing::TestParamInfo<init_case> &info) { return info.param.name; });

TEST_F(UnitTest, ReadOfAPartitionTheUnitLacksFails)
{
    init_unit("unit", {"--medium", "emmc", "--emmc-size", "0x400000"});
    const run_result read = on_unit("unit", {"read", "kernel", path("out")});
    EXPECT_EQ(read.status, 2);
    EXPECT_NE(read.err.find("no valid GPT"), std::string::npos) << read.err;
}

// Sizes are taken as isp takes them: a number, optionally with K, M or G.
TEST_F(UnitTest, SizesTakeKMOrG)
{
    init_unit("nand", {"--medium", "nand", "--nand-size", "16M", "--nand-block-size", "128k"});
    EXPECT_EQ(file_size(path("nand/nand.bin")), 0x1000000);
    EXPECT_NE(read_file(path("nand/unit.conf")).find("nand_block_size=0x20000\n"),
              std::string::npos);
    init_unit("emmc", {"--medium", "emmc", "--emmc-size", "0x4M"});
    EXPECT_EQ(file_size(path("emmc/emmc_user.bin")), 0x400000);
    init_unit("big", {"--medium", "emmc", "--emmc-size", "1G"});
    EXPECT_EQ(file_size(path("big/emmc_user.bin")), 0x40000000);
}

// "--state DIR" and no command: the command is what is missing.
TEST_F(UnitTest, AStateFolderWithoutACommand)
{
    const run_result run = run_ispsim(dir, {"--state", path("unit")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "ispsim: no command after --state " + path("unit") +
                           ": init, isp, update, tftp, read, env or boot (ispsim --help shows "
                           "the usage)\n");
    const run_result bare = run_ispsim(dir, {"--state"});
    EXPECT_EQ(bare.status, 2);
    EXPECT_NE(bare.err.find("--state needs a folder"), std::string::npos) << bare.err;
}

// init over a unit is refused and leaves it as it was; with --force the whole
// unit is replaced, also the flash files of the other medium and the
// saved environment.
TEST_F(UnitTest, InitOverAUnitNeedsForceAndThenReplacesAllOfIt)
{
    init_unit("unit", {"--medium", "nand", "--nand-size", "0x400000"});
    write_file(path("unit/env.bin"), "saved environment");
    ASSERT_EQ(mkdir(path("unit/boot").c_str(), 0755), 0);
    write_file(path("unit/boot/kernel.bin"), "kernel");
    write_file(path("unit/notes.txt"), "the user's own");
    const std::map<std::string, std::string> before = unit_digests("unit");

    const run_result refused =
        on_unit("unit", {"init", "--medium", "emmc", "--emmc-size", "0x400000"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(path("unit") + " holds a unit already (unit.conf); add --force "
                               "to replace the whole unit"),
              std::string::npos) << refused.err;
    EXPECT_EQ(unit_digests("unit"), before);
    EXPECT_EQ(read_file(path("unit/boot/kernel.bin")), "kernel");

    const run_result forced =
        on_unit("unit", {"init", "--medium", "emmc", "--emmc-size", "0x400000", "--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.out.find("in place of the unit that was there"), std::string::npos);
    EXPECT_FALSE(file_exists(path("unit/nand.bin")));
    EXPECT_FALSE(file_exists(path("unit/env.bin")));
    EXPECT_FALSE(file_exists(path("unit/boot")));
    EXPECT_TRUE(file_exists(path("unit/emmc_user.bin")));
    EXPECT_EQ(read_file(path("unit/notes.txt")), "the user's own") << "not a file of the unit";
    EXPECT_EQ(on_unit("unit", {"env"}).status, 1) << "nothing saved on the new unit";
}

// On eMMC the first boot-area entry is written to boot partition 1, not
// into the GPT: reading it by name says where it is.
TEST_F(UnitTest, ReadOfTheFirstBootEntryOnEmmcPointsToBoot1)
{
    init_unit("unit", {"--medium", "emmc", "--emmc-size", "0x1000000"});
    flash("unit", pack("img", example_partitions(), 1));
    const run_result read = on_unit("unit", {"read", "xboot1", path("out")});
    EXPECT_EQ(read.status, 2);
    EXPECT_NE(read.err.find("no eMMC partition \"xboot1\" in the GPT (it holds uboot1, "
                            "uboot2, runtime_cfg, version_info, kernel, rootfs, userdata); the "
                            "first boot-area entry of an image, such as xboot1, lies in the boot "
                            "partition: read boot1"),
              std::string::npos) << read.err;
    ASSERT_EQ(on_unit("unit", {"read", "boot1", path("boot1")}).status, 0);
    const std::string xboot1 = read_file(path("img/xboot1"));  // padded by packing
    EXPECT_EQ(read_file(path("boot1")).substr(0, xboot1.size()), xboot1);
}

// On NAND a name the saved table lacks is answered with the names it holds.
TEST_F(UnitTest, ReadOfAMissingNandPartitionListsTheTable)
{
    init_unit("unit", {"--medium", "nand", "--nand-size", "0x1000000"});
    flash("unit", pack("img", example_partitions(), 1));
    const run_result read = on_unit("unit", {"read", "kernal", path("out")});
    EXPECT_EQ(read.status, 2);
    EXPECT_NE(read.err.find("no NAND partition \"kernal\" in the saved table (it holds "
                            "nand_header, xboot1, uboot1, uboot2, runtime_cfg, version_info, "
                            "kernel, rootfs, userdata)"),
              std::string::npos) << read.err;
    EXPECT_FALSE(file_exists(path("out")));
}

// init says what it made of the sizes; a NAND that QEMU's chip can't be
// is made, with a note that ispsim boot can't start it.
TEST_F(UnitTest, InitSaysWhatItMade)
{
    const struct {
        std::vector<std::string> options;
        std::string lines;
    } cases[] = {
        {{"--medium", "nand", "--nand-size", "100M"},
         "ispsim: NAND of 0x6400000 bytes: 800 erase blocks of 0x20000, 0 bad\n"
         "ispsim: note: ispsim boot can't start this unit: QEMU's NAND chip takes 128, 256, "
         "512 MiB or 1 GiB with erase blocks of 64 to 512 KiB\n"},
        {{"--medium", "nand", "--nand-size", "128M", "--bad-blocks", "5,30"},
         "ispsim: NAND of 0x8000000 bytes: 1024 erase blocks of 0x20000, 2 bad\n"},
        {{"--medium", "emmc", "--emmc-size", "4M"},
         "ispsim: eMMC of 0x400000 bytes (8192 blocks of 512 bytes)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options[3]);
        std::vector<std::string> args = {"init", "--force"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const run_result run = on_unit("unit", args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ends_with(run.out, c.lines)) << run.out;
    }
}

// A file that can't be written names the reason.
TEST_F(UnitTest, ReadIntoAFileThatCantBeWrittenSaysWhy)
{
    init_unit("unit", {"--medium", "emmc", "--emmc-size", "0x400000"});
    const run_result read = on_unit("unit", {"read", "boot1", path("no/such/folder/out")});
    EXPECT_EQ(read.status, 2);
    EXPECT_NE(read.err.find("can't write " + path("no/such/folder/out") +
                            ": No such file or directory"),
              std::string::npos) << read.err;
}

}  // namespace
