// isp verify and isp info with a unit geometry (--nand, --emmc): whether an
// image fits, with the figures of the unit's own checks.
#include "isp.h"
#include "tests/support/examine_fixture.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <regex>

namespace {

constexpr uint64_t MiB = 0x100000, ERASE_BLOCK = 0x20000;

std::string hex(uint64_t value)
{
    char text[32];
    snprintf(text, sizeof text, "0x%llx", (unsigned long long)value);
    return text;
}

// The boot-area entries of the examples: 64 KiB, 1 MiB and `third`.
std::vector<partition_spec> example(const std::string &third, const std::string &rootfs)
{
    return {{"xboot1", 3000, "64K"},
            {"uboot1", 5000, "1M"},
            {"uboot2", 5000, third},
            {"kernel", 300000, "4M"},
            {"rootfs", 2500000, rootfs}};
}

// What the unit's sanity check is handed: the partitions and 1/32 more.
uint64_t nand_required(uint64_t partitions)
{
    return partitions + partitions / 32;
}

// The eMMC script's GPT: partitions from 1 MiB on, one block of userdata,
// the backup table (33 blocks) at the end.
uint64_t emmc_required(uint64_t listed)
{
    return MiB + listed + 512 + 33 * 512;
}

class UnitFit : public TempDirTest {
protected:
    void pack(const std::string &third, const std::string &rootfs)
    {
        run_result packed = pack_example(dir, example(third, rootfs));
        ASSERT_EQ(packed.status, 0) << packed.out;
    }

    run_result verify(const std::vector<std::string> &options)
    {
        std::vector<std::string> args = {"verify", "ISPBOOOT.BIN"};
        args.insert(args.end(), options.begin(), options.end());
        return isp(args);
    }

    void expect_line(const run_result &r, const std::string &pattern)
    {
        EXPECT_TRUE(std::regex_search(r.out, std::regex(pattern)))
            << "no line matching " << pattern << " in\n" << r.out;
    }
};

// The image of 200 MiB partitions does not fit a unit of 128 MiB; the
// figures are those the unit's own checks reach.
TEST_F(UnitFit, TooLargeImageFailsWithItsFigures)
{
    pack("1M", "200M");
    const uint64_t nand_sum = 0x10000 + MiB + MiB + 4 * MiB + 200 * MiB;
    const uint64_t listed = MiB + MiB + 4 * MiB + 200 * MiB;  // entries 1 on
    struct {
        std::vector<std::string> options;
        std::string finding;
    } cases[] = {
        {{"--nand", "128M"},
         "FAIL: NAND of 0x8000000 bytes, erase blocks of 0x20000, 0 bad: the image needs " +
             hex(nand_required(nand_sum)) + " bytes \\(partitions of " + hex(nand_sum) +
             " and 1/32 more for bad blocks\\); the chip has 0x7fe0000 in 1023 good blocks "
             "after block 0: the unit's sanity check refuses it"},
        {{"--emmc", "128M"},
         "FAIL: eMMC of 0x8000000 bytes: the partition table needs " +
             hex(emmc_required(listed)) + " bytes \\(partitions of " + hex(listed) +
             " from 1 MiB on, a block of userdata and the backup table\\); the device has "
             "0x8000000: the unit can't write the table"},
    };
    for (const auto &c : cases) {
        run_result r = verify(c.options);
        EXPECT_EQ(r.status, 255) << r.out;
        expect_line(r, c.finding);
        EXPECT_NE(r.out.find("ISPBOOOT.BIN: 1 of "), std::string::npos) << r.out;
    }
    // Without a geometry the image itself is intact.
    run_result plain = verify({});
    EXPECT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(plain.out.find("NAND of"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("eMMC of"), std::string::npos) << plain.out;
}

// A third boot-area entry of 600 KiB is no whole number of erase blocks:
// the NAND script can't end its MTD partition there. eMMC doesn't mind.
TEST_F(UnitFit, ThirdBootAreaEntryMustBeWholeEraseBlocksOnNand)
{
    pack("600K", "8M");
    run_result r = verify({"--nand", "1G"});
    EXPECT_EQ(r.status, 255) << r.out;
    expect_line(r, "FAIL: NAND of 0x40000000 bytes, erase blocks of 0x20000, 0 bad: entry 2 "
                   "\\(uboot2\\), the last boot-area entry, has the size 0x96000, not a whole "
                   "number of erase blocks of 0x20000");
    expect_line(r, "ok: NAND of 0x40000000 bytes.*the image needs");
    // With erase blocks of 8 KiB, 600 KiB is 75 of them.
    run_result small_blocks = verify({"--nand=1G,8K"});
    EXPECT_EQ(small_blocks.status, 0) << small_blocks.out;
    expect_line(small_blocks, "ok: .*entry 2 \\(uboot2\\), the last boot-area entry, is "
                              "0x96000 bytes, 75 whole erase blocks");
    run_result emmc = verify({"--emmc", "1G"});
    EXPECT_EQ(emmc.status, 0) << emmc.out;
}

// Bad blocks count against the chip one erase block each: the image fits
// the chip with as many bad blocks as leave room for its required size,
// and not with one more. The eMMC's table fits a device of exactly the
// size it needs, and not one block less.
TEST_F(UnitFit, FitsUpToTheLastBlock)
{
    pack("1M", "8M");
    const uint64_t nand_sum = 0x10000 + MiB + MiB + 4 * MiB + 8 * MiB;
    const uint64_t blocks = 128 * MiB / ERASE_BLOCK;
    const uint64_t needed_blocks = (nand_required(nand_sum) + ERASE_BLOCK - 1) / ERASE_BLOCK;
    const uint64_t most_bad = blocks - 1 - needed_blocks;
    const uint64_t emmc_size = emmc_required(MiB + MiB + 4 * MiB + 8 * MiB);

    struct {
        std::string option;
        int status;
        std::string finding;
    } cases[] = {
        {"--nand=128M,128K," + std::to_string(most_bad), 0,
         "ok: .*" + std::to_string(most_bad) + " bad: the image needs " +
             hex(nand_required(nand_sum)) + " bytes .*the chip has " +
             hex(needed_blocks * ERASE_BLOCK) + " in " + std::to_string(needed_blocks) +
             " good blocks after block 0\n"},
        {"--nand=128M,128K," + std::to_string(most_bad + 1), 255,
         "FAIL: .*the chip has " + hex((needed_blocks - 1) * ERASE_BLOCK) +
             " in .*the unit's sanity check refuses it"},
        {"--emmc=" + std::to_string(emmc_size), 0,
         "ok: eMMC of " + hex(emmc_size) + " bytes: .*userdata keeps 0x200\n"},
        {"--emmc=" + std::to_string(emmc_size - 512), 255, "FAIL: eMMC of .*can't write"},
    };
    for (const auto &c : cases) {
        run_result r = verify({c.option});
        EXPECT_EQ(r.status, c.status) << c.option << "\n" << r.out;
        expect_line(r, c.finding);
    }
}

// info reports the same findings under "unit_fit", as text or JSON; without
// a geometry it has no such part.
TEST_F(UnitFit, InfoReportsTheFit)
{
    pack("600K", "200M");
    run_result json = isp({"info", "--nand", "128M", "ISPBOOOT.BIN", "--json"});
    ASSERT_EQ(json.status, 0) << json.out;
    std::map<std::string, std::string> f = json_fields(json.out);
    EXPECT_EQ(f["unit_fit.medium"], "\"nand\"");
    EXPECT_EQ(f["unit_fit.size"], std::to_string(128 * MiB));
    EXPECT_EQ(f["unit_fit.erase_block"], std::to_string(ERASE_BLOCK));
    EXPECT_EQ(f["unit_fit.bad_blocks"], "0");
    EXPECT_EQ(f["unit_fit.fits"], "false");
    EXPECT_EQ(f["unit_fit.checks.0.ok"], "false");
    EXPECT_NE(f["unit_fit.checks.0.finding"].find("sanity check refuses it"), std::string::npos);
    EXPECT_EQ(f["unit_fit.checks.1.ok"], "false");
    EXPECT_NE(f["unit_fit.checks.1.finding"].find("uboot2"), std::string::npos);

    run_result text = isp({"info", "ISPBOOOT.BIN", "--emmc", "1G"});
    ASSERT_EQ(text.status, 0) << text.out;
    EXPECT_NE(text.out.find("unit fit:\n  medium: emmc\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  fits: yes\n"), std::string::npos) << text.out;

    run_result plain = isp({"info", "ISPBOOOT.BIN", "--json"});
    EXPECT_EQ(json_fields(plain.out).count("unit_fit.fits"), 0u) << plain.out;
}

TEST_F(UnitFit, BadGeometriesAndPackagesAreRefused)
{
    pack("1M", "8M");
    ASSERT_EQ(isp({"extract4update", "aes_none", "ISPBOOOT.BIN", "ISP_UPDT.BIN", "kernel"}).status,
              0);
    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"verify", "ISPBOOOT.BIN", "--nand", "128X"}, "Error: --nand 128X is refused: \"128X\": "
                                                      "it is no whole number"},
        {{"verify", "ISPBOOOT.BIN", "--nand", "128M,100K"}, "the erase block is not a power of two"},
        {{"verify", "ISPBOOOT.BIN", "--nand", "100K"},
         "the size is not a whole number of at least two erase blocks"},
        {{"verify", "ISPBOOOT.BIN", "--nand", "1M,128K,7"}, "fewer than two good erase blocks"},
        {{"verify", "ISPBOOOT.BIN", "--nand", "1M,128K,1,2"}, "at most three sizes"},
        {{"verify", "ISPBOOOT.BIN", "--emmc", "1000"}, "whole number of 512-byte blocks"},
        {{"verify", "ISPBOOOT.BIN", "--emmc", "2T"}, "it is more than 1 TiB"},
        {{"verify", "ISPBOOOT.BIN", "--emmc", "1025G"}, "it is more than 1 TiB"},
        {{"verify", "ISPBOOOT.BIN", "--emmc", "1P"}, "it is no whole number (decimal, 0x "
                                                    "hexadecimal or 0 octal, optionally "
                                                    "followed by K, M, G or T)"},
        {{"info", "ISPBOOOT.BIN", "--nand", "1G", "--emmc", "1G"}, "give one unit geometry"},
        {{"verify", "ISPBOOOT.BIN", "--emmc"}, "Error: --emmc needs a value"},
        {{"verify", "ISP_UPDT.BIN", "--nand", "1G"}, "ISP_UPDT.BIN is an update package"},
        {{"info", "ISP_UPDT.BIN", "--emmc", "1G"}, "ISP_UPDT.BIN is an update package"},
    };
    for (const auto &c : cases) {
        run_result r = isp(c.args);
        EXPECT_EQ(r.status, 255) << c.args[2] << " " << c.args.back();
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
    // A size of 4 GiB or more is a size a unit may have, up to 1 TiB.
    EXPECT_EQ(verify({"--emmc", "8G"}).status, 0);
    EXPECT_EQ(verify({"--nand", "4G,256K,40"}).status, 0);
    for (const char *largest : {"1T", "1t", "1024G", "0x10000000000"}) {
        run_result r = verify({"--emmc", largest});
        EXPECT_EQ(r.status, 0) << largest << "\n" << r.out;
        EXPECT_NE(r.out.find("eMMC of 0x10000000000 bytes"), std::string::npos) << r.out;
    }
}

}  // namespace
