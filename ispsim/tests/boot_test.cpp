// `ispsim boot` refuses, with status 2 and before QEMU starts, a unit that
// it can't boot, and tells how a guest's run ended. Booting a real unit is
// the unit twin's test (unit/).
#include "ispsim_fixture.h"

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>

namespace {

struct refusal_case {
    const char *name;
    const char *medium;
    bool flashed;
    std::vector<std::string> options;
    const char *message;
    // ISPSIM_U_BOOT for --loader u-boot: by default any existing file (the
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

// What ispsim boot makes of the way the guest's run ends, with stand-ins
// for QEMU and mkenvimage on PATH: a stand-in left out is missing. The
// stand-in QEMU finds the results port's file among its options.
struct guest_case {
    const char *name;
    const char *qemu;        // the stand-in's shell commands; nullptr: none
    const char *mkenvimage;  // the same for mkenvimage
    int status;
    const char *out;         // the start of a line of standard output; nullptr:
                             // QEMU never started
    const char *err;         // a part of standard error, or nullptr
};

void PrintTo(const guest_case &c, std::ostream *os) { *os << c.name; }

const char results_port[] =
    "for a; do case $a in *id=results,path=*) results=${a#*id=results,path=};; esac; done\n";
const char mkenvimage_ok[] = "shift 3; : > \"$1\"\n";

class GuestRunTest : public IspsimTest, public ::testing::WithParamInterface<guest_case> {
protected:
    void stand_in(const std::string &name, const std::string &prologue, const char *commands)
    {
        if (!commands)
            return;
        const std::string file = path("bin/" + name);
        write_file(file, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + prologue + commands);
        ASSERT_EQ(chmod(file.c_str(), 0755), 0);
    }
};

TEST_P(GuestRunTest, ReportsHowTheGuestEnded)
{
    const guest_case &c = GetParam();
    init_unit("unit", {"--medium", "emmc", "--emmc-size", "0x400000"});
    ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
    stand_in("qemu-system-arm", results_port, c.qemu);
    stand_in("mkenvimage", "", c.mkenvimage);
    setenv("ISPSIM_U_BOOT", ISPSIM_EXECUTABLE, 1);
    const auto start = std::chrono::steady_clock::now();
    const run_result run = run_program(
        dir, ISPSIM_EXECUTABLE,
        {"--state", path("unit"), "boot", "--loader", "u-boot", "--timeout", "1"},
        path("bin"));
    unsetenv("ISPSIM_U_BOOT");
    // --timeout 1 bounds every run, whatever the guest left running
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    if (c.out) {
        EXPECT_NE(("\n" + run.out).find(std::string("\n") + c.out), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.out.find("booting"), std::string::npos) << "QEMU was started: " << run.out;
    }
    if (c.err) {
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, GuestRunTest,
    ::testing::Values(
        guest_case{"success",
                   "echo 'Starting kernel ...'; echo 'Booting Linux on physical CPU 0x0'\n"
                   "echo 'boot: success' > \"$results\"\n",
                   mkenvimage_ok, 0, "ispsim: stage: kernel-start", nullptr},
        guest_case{"success_reported",
                   "echo 'Starting kernel ...'; echo 'boot: success' > \"$results\"\n",
                   mkenvimage_ok, 0, "ispsim: the guest reported success after", nullptr},
        guest_case{"results_relayed",
                   "echo 'Starting kernel ...'\n"
                   "printf 'one\\r\\nboot: success\\r\\n' > \"$results\"\n",
                   mkenvimage_ok, 0, "  one\n  boot: success\n", nullptr},
        // the guest's word alone does not make up for the loader's hand-over
        guest_case{"success_without_handover", "echo 'boot: success' > \"$results\"\n",
                   mkenvimage_ok, 1, "ispsim: the stock loader started no kernel: (it printed nothing)",
                   nullptr},
        guest_case{"no_success", "echo 'Starting kernel ...'; echo 'boot: failed' > \"$results\"\n",
                   mkenvimage_ok, 1,
                   "ispsim: the guest ended without reporting success after", nullptr},
        guest_case{"qemu_fails", "exit 3\n", mkenvimage_ok, 1,
                   "ispsim: QEMU exited with status 3 after", nullptr},
        guest_case{"qemu_missing", nullptr, mkenvimage_ok, 1,
                   "ispsim: QEMU exited with status 127 after",
                   "can't run qemu-system-arm"},
        guest_case{"timeout", "exec sleep 30\n", mkenvimage_ok, 1,
                   "ispsim: the guest did not finish within 1 s", nullptr},
        // the sleep outlives the killed stand-in and holds its output, the
        // console, open (not the standard error that the test waits on)
        guest_case{"timeout_leaving_a_child", "echo 'Starting kernel ...'; sleep 15 2>/dev/null\n",
                   mkenvimage_ok, 1, "ispsim: the guest did not finish within 1 s", nullptr},
        // a loader stuck before the kernel: the time limit, then its last line
        guest_case{"loader_hangs",
                   "printf 'U-Boot 2023.01\\r\\nScanning disk virtio-blk#0...\\r\\n'; exec sleep 30\n",
                   mkenvimage_ok, 1,
                   "ispsim: the stock loader started no kernel: Scanning disk virtio-blk#0...",
                   nullptr},
        guest_case{"loader_gives_up", "printf 'no partition named kernel\\r\\npoweroff ...\\r\\n'\n",
                   mkenvimage_ok, 1,
                   "ispsim: the stock loader started no kernel: no partition named kernel",
                   nullptr},
        guest_case{"mkenvimage_fails", "exit 0\n", "exit 1\n", 2, nullptr,
                   "mkenvimage failed to make"},
        guest_case{"mkenvimage_leaves_nothing", "exit 0\n", "exit 0\n", 2, nullptr,
                   "u-boot-env.bin: No such file or directory"}),
    [](const ::testing::TestParamInfo<guest_case> &info) { return info.param.name; });

}  // namespace
