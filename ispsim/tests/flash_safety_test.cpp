// Full ISPs that can't or don't finish: an image too large for the unit, or
// a unit whose environment can't be saved, is refused before anything is
// erased or written, a failed read-back never passes (and leaves the eMMC on
// its user area), and a unit left by a failed or cut full ISP refuses
// updates until a full ISP completes.
#include "power_cut_fixture.h"

#include "isp.h"

#include <filesystem>
#include <unistd.h>

namespace {

// The small image with its root partition made larger than both small
// units (4 MiB NAND, 3 MiB eMMC).
std::vector<example_partition> too_large_partitions(void)
{
    std::vector<example_partition> parts = small_partitions();
    parts.back().size_arg = "0x800000";
    return parts;
}

class FlashSafety : public PowerCutTest {
protected:
    // A unit programmed with image "old"; images "new" and, with
    // `with_too_large`, "large" packed beside it.
    void prepare(bool on_nand, bool with_too_large)
    {
        nand = on_nand;
        pack_both();
        if (with_too_large)
            pack("large", too_large_partitions(), 3);
        init_unit("unit", nand ? small_nand_unit() : small_emmc_unit());
        put_image("old");
        const run_result flashed = on_unit("unit", isp_args());
        ASSERT_EQ(flashed.status, 0) << flashed.out << flashed.err;
    }
};

TEST_F(FlashSafety, TooLargeNandImageIsRefusedWithTheOldFirmwareWhole)
{
    prepare(true, true);
    const std::map<std::string, std::string> before = unit_digests("unit");
    put_image("large");
    const run_result run = on_unit("unit", isp_args());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("ERROR: the image needs 0x"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ispkx sanity_check: Error!"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("NAND erase.chip"), std::string::npos) << "nothing is erased";
    EXPECT_EQ(unit_digests("unit"), before) << "the chip and the saved environment";
    EXPECT_TRUE(areas_not_holding("unit", "old").empty()) << "the old kernel reads back whole";
    EXPECT_EQ(saved_env("unit")["part_sizes"], "uboot2_256Kruntime_cfg_128Kkernel_512Krootfs_512K")
        << "updates of the old layout still apply";
}

TEST_F(FlashSafety, TooLargeEmmcImageStopsAtThePartitionTableWithItsReason)
{
    prepare(false, true);
    const std::string boot1 = read_file(path("unit/emmc_boot1.bin"));
    put_image("large");
    const run_result run = on_unit("unit", isp_args());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("ERROR: gpt write: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The partition table could not be written"), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("exit -1"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("programming "), std::string::npos) << "no partition is written";
    EXPECT_TRUE(read_file(path("unit/emmc_boot1.bin")) == boot1) << "xboot1 is not written";
}

// A NAND boot area whose last entry is not whole erase blocks gets no MTD
// partition; its read-back fails, and a failed read never passes, even
// where RAM still holds identical bytes (uboot2 is a copy of uboot1).
TEST_F(FlashSafety, FailedReadBackOfABootAreaEntryFailsTheIsp)
{
    const std::string where = path("odd");
    std::filesystem::create_directory(where);
    make_file(where + "/xboot", 20000, 1);
    make_file(where + "/uboot", 400000, 2);
    make_file(where + "/xboot1", 8000, 3);
    make_file(where + "/uboot1", 60000, 4);
    make_file(where + "/kernel", 300000, 5);
    write_file(where + "/uboot2", read_file(where + "/uboot1"));
    const run_result packed =
        run_isp(where, {"pack_image", "ISPBOOOT.BIN", "xboot", "uboot", "xboot1", "0x10000",
                        "uboot1", "0x20000", "uboot2", "600K", "kernel", "0x80000"});
    ASSERT_EQ(packed.status, 0) << packed.out;
    init_unit("unit", small_nand_unit());
    write_file(fat + "/ISPBOOOT.BIN", read_file(where + "/ISPBOOOT.BIN"));

    const run_result run = on_unit("unit", isp_args());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("ERROR: no NAND partition \"uboot2\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("read back: Error!"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("ISP all: Done"), std::string::npos) << run.out;
    EXPECT_EQ(saved_env("unit").count("part_sizes"), 0u);
}

// An eMMC whose boot partition 1 (4 KiB here) can't hold xboot1 (8 KiB):
// its write and its read-back fail. The script stops at the read-back with
// the eMMC switched back to the user area, where the prompt's next env save
// belongs; on boot partition 1 it would land over XBOOT1.
TEST_F(FlashSafety, FailedReadBackOfEmmcEntryZeroSwitchesBackToTheUserArea)
{
    nand = false;
    pack_both();
    init_unit("unit", small_emmc_unit());
    ASSERT_EQ(truncate(path("unit/emmc_boot1.bin").c_str(), 0x1000), 0);

    const run_result run = on_unit("unit", isp_args());
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("ERROR: blocks 0x0..0x10 lie beyond the boot partition 1"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nread back: Error!\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("verifying uboot1"), std::string::npos) << "it stops at entry 0";
    EXPECT_EQ(run.out.find("ispsim: the run left the eMMC switched to"), std::string::npos)
        << run.out;
    EXPECT_EQ(saved_env("unit").count("part_sizes"), 0u);
}

struct guard_save_case {
    std::string name;
    bool nand;
    int failing_save;      // of the run's env saves, from 1
    bool part_sizes_kept;  // false where an earlier save of the guard worked
};

void PrintTo(const guard_save_case &c, std::ostream *out)
{
    *out << c.name;
}

class FailedGuardSave : public FlashSafety,
                        public ::testing::WithParamInterface<guard_save_case> {};

// The save that removes part_sizes before the medium changes fails: the
// script stops there, with the flash as it was, and says so.
TEST_P(FailedGuardSave, StopsTheIspBeforeAnythingIsErasedOrWritten)
{
    prepare(GetParam().nand, false);
    const std::map<std::string, std::string> env_before = saved_env("unit");
    std::map<std::string, std::string> flash_before = unit_digests("unit");
    flash_before.erase("env.bin");
    put_image("new");

    const run_result run = on_unit("unit", {"isp", "--storage", fat, "--fail-env-save",
                                            std::to_string(GetParam().failing_save)});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("ERROR: the environment area is worn"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nenv save: Error! The environment could not be saved. "
                           "Nothing was erased or written.\n"),
              std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("ISP all: Done"), std::string::npos);

    std::map<std::string, std::string> flash_after = unit_digests("unit");
    flash_after.erase("env.bin");
    EXPECT_EQ(flash_after, flash_before) << "nothing is erased or written";
    EXPECT_TRUE(areas_not_holding("unit", "old").empty()) << "the old image reads back whole";
    if (GetParam().part_sizes_kept)
        EXPECT_EQ(saved_env("unit"), env_before);
    else
        EXPECT_EQ(saved_env("unit").count("part_sizes"), 0u) << "the first save removed it";
}

INSTANTIATE_TEST_SUITE_P(
    MediaAndSaves, FailedGuardSave,
    ::testing::Values(guard_save_case{"nand", true, 1, true},
                      guard_save_case{"emmc_first", false, 1, true},
                      guard_save_case{"emmc_second", false, 2, false}),
    [](const ::testing::TestParamInfo<guard_save_case> &info) { return info.param.name; });

struct stop_case {
    std::string name;
    bool nand;
    bool cut;  // a power cut half-way; otherwise a digest that fails in rootfs
};

void PrintTo(const stop_case &c, std::ostream *out)
{
    *out << c.name;
}

class UpdateAfterAStoppedIsp : public FlashSafety,
                               public ::testing::WithParamInterface<stop_case> {};

TEST_P(UpdateAfterAStoppedIsp, IsRefusedUntilAFullIspCompletes)
{
    prepare(GetParam().nand, false);
    const run_result made = run_isp(dir, {"extract4update", "aes_none", path("new/ISPBOOOT.BIN"),
                                          fat + "/UPDATE.BIN", "kernel"});
    ASSERT_EQ(made.status, 0) << made.out;
    put_image("new");

    run_result stopped;
    if (GetParam().cut) {
        const unsigned long long total = count_operations("unit", isp_args());
        stopped = on_unit("unit", {"isp", "--storage", fat, "--power-cut",
                                   std::to_string(total / 2)});
        EXPECT_EQ(stopped.status, 3) << stopped.out << stopped.err;
    } else {
        const partition_info rootfs = table_entry(read_file(path("new/ISPBOOOT.BIN")), 5);
        damage_byte(fat + "/ISPBOOOT.BIN", rootfs.image_offset + 0x100);
        stopped = on_unit("unit", isp_args());
        EXPECT_EQ(stopped.status, 1) << stopped.out << stopped.err;
        EXPECT_NE(stopped.out.find("md5sum: Error!"), std::string::npos);
        put_image("new");
    }

    // What the stopped ISP left saved: no part_sizes, and of the script's
    // variables only those that the boot loader sets again before every
    // script (isp_if and isp_dev a completed ISP keeps too).
    std::map<std::string, std::string> env = saved_env("unit");
    EXPECT_EQ(env.count("part_sizes"), 0u);
    for (const auto &var : env) {
        if (var.first.rfind("isp_", 0) == 0) {
            EXPECT_TRUE(var.first == "isp_if" || var.first == "isp_dev" ||
                        var.first == "isp_ram_addr")
                << var.first << " is carried into the next boot";
        }
    }

    const std::map<std::string, std::string> before = unit_digests("unit");
    const run_result update = on_unit("unit", update_args());
    EXPECT_EQ(update.status, 1) << update.out << update.err;
    EXPECT_NE(update.out.find("part_sizes is different!"), std::string::npos) << update.out;
    EXPECT_EQ(update.out.find("ISP update: Done"), std::string::npos);
    EXPECT_EQ(unit_digests("unit"), before) << "the refused update changes nothing";

    const run_result full = on_unit("unit", isp_args());
    ASSERT_EQ(full.status, 0) << full.out << full.err;
    EXPECT_TRUE(areas_not_holding("unit", "new").empty());
    const run_result again = on_unit("unit", update_args());
    EXPECT_EQ(again.status, 0) << "after a completed ISP the guard opens again\n"
                               << again.out << again.err;
}

INSTANTIATE_TEST_SUITE_P(
    MediaAndStops, UpdateAfterAStoppedIsp,
    ::testing::Values(stop_case{"nand_cut", true, true}, stop_case{"nand_failed", true, false},
                      stop_case{"emmc_cut", false, true}, stop_case{"emmc_failed", false, false}),
    [](const ::testing::TestParamInfo<stop_case> &info) { return info.param.name; });

}  // namespace
