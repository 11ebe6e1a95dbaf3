// `ispsim boot` refuses, with status 2 and before QEMU starts, a unit that
// it can't boot. Booting a real unit is the unit twin's test (unit/).
#include "ispsim_fixture.h"

#include <cstdlib>

namespace {

struct refusal_case {
    const char *name;
    const char *medium;
    bool flashed;
    std::vector<std::string> options;
    const char *message;
    // ISPSIM_U_BOOT for --loader u-boot: a file, or any file when "" (the
    // cases fail before the loader runs)
    const char *u_boot = ISPSIM_EXECUTABLE;
};

// gtest shows a case by its name, not as the bytes of the record.
void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class BootTest : public IspsimTest, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(BootTest, RefusesAUnitItCantBoot)
{
    const refusal_case &c = GetParam();
    init_unit("unit", {"--medium", c.medium, "--nand-size", "0x1000000", "--emmc-size",
                       "0x4000000"});
    if (c.flashed)
        flash("unit", pack("img", example_partitions(), 1));
    std::vector<std::string> args = {"boot", "--timeout", "5"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    setenv("ISPSIM_U_BOOT", c.u_boot, 1);
    const run_result run = on_unit("unit", args);
    unsetenv("ISPSIM_U_BOOT");
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("booting"), std::string::npos) << "QEMU was started: " << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Units, BootTest,
    ::testing::Values(
        refusal_case{"nand_blank", "nand", false, {}, "the unit has no saved NAND partition table"},
        refusal_case{"emmc_blank", "emmc", false, {}, "the unit has no valid GPT"},
        // the example image has a kernel but no initramfs
        refusal_case{"nand_no_initrd", "nand", true, {},
                     "no NAND partition \"initrd\" in the saved table"},
        refusal_case{"emmc_no_initrd", "emmc", true, {}, "no eMMC partition \"initrd\" in the GPT"},
        // its rootfs partition holds random bytes, no ramdisk image
        refusal_case{"nand_initrd_no_ramdisk", "nand", true, {"--initrd", "rootfs"},
                     "no ramdisk image here"},
        refusal_case{"emmc_initrd_no_ramdisk", "emmc", true, {"--initrd", "rootfs"},
                     "no ramdisk image here"},
        refusal_case{"emmc_no_kernel", "emmc", true, {"--kernel", "none"},
                     "no eMMC partition \"none\""},
        refusal_case{"nand_stock_loader", "nand", true, {"--loader", "u-boot"},
                     "the stock loader has no NAND driver for QEMU's virt board"},
        refusal_case{"emmc_stock_loader_missing", "emmc", true, {"--loader", "u-boot"},
                     "no stock loader at /nonexistent/u-boot.bin (ISPSIM_U_BOOT): set ISPSIM_U_BOOT "
                     "to qemu_arm/u-boot.bin of Debian's u-boot-qemu",
                     "/nonexistent/u-boot.bin"},
        // the name would end the loader's command
        refusal_case{"emmc_stock_loader_part_name", "emmc", true,
                     {"--loader", "u-boot", "--kernel", "kernel;reset"},
                     "the stock loader takes partition names of letters"},
        // a line break would add a variable to the loader's environment
        refusal_case{"emmc_stock_loader_bootargs_line_break", "emmc", true,
                     {"--loader", "u-boot", "--append", "quiet\nbootcmd=reset"},
                     "the kernel arguments for the stock loader must be one line"}),
    [](const ::testing::TestParamInfo<refusal_case> &info) { return info.param.name; });

}  // namespace
