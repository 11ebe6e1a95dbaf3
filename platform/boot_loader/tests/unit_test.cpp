// Making units: the geometry a unit can have, and what init refuses.
#include "ispsim_fixture.h"

namespace {

class UnitTest : public IspsimTest {};

TEST_F(UnitTest, ABlankNandUnitIsErasedExceptItsFactoryBadBlocks)
{
    // 4194304 is 0x400000 written in decimal, so the size option is tried in both notations across
    // the tests. With blocks of 0x10000 bytes the chip has 64 of them, and 63 is the last one.
    init_unit("unit", {"--medium", "nand", "--nand-size", "4194304", "--nand-block-size",
                       "0x10000", "--bad-blocks", "5,63"});
    const std::string chip = read_file(path("unit/nand.bin"));
    // A fatal check, since substr in the loop below throws when its start lies past the end of a
    // chip file that is too short.
    ASSERT_EQ(chip.size(), 0x400000u);
    for (size_t block = 0; block < 64; block++) {
        const bool bad = block == 5 || block == 63;
        // Erased flash reads as 0xff, and the model marks a factory bad block by filling it with
        // zeros.
        EXPECT_EQ(chip.substr(block * 0x10000, 0x10000), std::string(0x10000, bad ? '\0' : '\xff'))
            << block;
    }
    const run_result env = on_unit("unit", {"env"});
    // Status 1 says that there is no saved environment; a refused command line gives 2 instead.
    EXPECT_EQ(env.status, 1) << "nothing saved yet";
}

// `options` holds what follows init on the command line and may be empty, as in no_medium.
// `message` only needs to appear somewhere in the error output.
struct init_case {
    std::string name;
    std::vector<std::string> options;
    std::string message;
};

class InitRefusals : public IspsimTest, public ::testing::WithParamInterface<init_case> {};

TEST_P(InitRefusals, MakeNoUnit)
{
    std::vector<std::string> args = {"--state", path("unit"), "init"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const run_result run = run_ispsim(dir, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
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
        init_case{"not_a_number", {"--medium", "nand", "--nand-size", "big"}, "number"},
        init_case{"tiny_emmc", {"--medium", "emmc", "--emmc-size", "0x1000"}, "at least 2 MiB"}),
    [](const ::testing::TestParamInfo<init_case> &info) { return info.param.name; });

TEST_F(UnitTest, ReadOfAPartitionTheUnitLacksFails)
{
    init_unit("unit", {"--medium", "emmc", "--emmc-size", "0x400000"});
    // A new eMMC unit has no partition table until an image is flashed, so the lookup fails before
    // any name can be compared.
    const run_result read = on_unit("unit", {"read", "kernel", path("out")});
    EXPECT_EQ(read.status, 2);
    EXPECT_NE(read.err.find("no valid GPT"), std::string::npos) << read.err;
}

}  // namespace
