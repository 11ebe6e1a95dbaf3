// Every numbered failure point keeps its line on standard
// output and is followed by one line on standard error that names the file
// or argument and says why.
#include "format/arguments.h"
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

#include <functional>

namespace {

// One command that must fail at a known point. The point number appears in the last line of
// standard output and again at the start of the reason on standard error.
struct reason_case {
    const char *what;
    // Null when the files made for each case are enough.
    std::function<void(const std::string &dir)> setup;
    std::vector<std::string> args;
    int point;
    // Compared as a prefix, so an entry can leave out the end of the line, as the mkimage ones do.
    std::string reason;         // the reason line after "isp: <point>: "
    const char *mkimage_skips;  // shell pattern of an image a stand-in mkimage leaves out
};

const std::vector<std::string> pack = {"pack_image", "ISPBOOOT.BIN", "xboot", "uboot"};

// Takes both lists by value, so pack itself stays unchanged for the next entry.
std::vector<std::string> with(std::vector<std::string> base, std::vector<std::string> more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// How the reason shows a long path: its first 40 characters.
const std::string first_40_characters = long_path("x").substr(0, 40);

void short_image(const std::string &d)
{
    // 0x100000 bytes before the header and only 0x100 of its 0x4000 bytes.
    write_file(d + "/short.bin", std::string(0x100100, 'x'));
}

// Initialised in order of definition, so pack and first_40_characters must stay above this table.
// Some inputs are chosen to reach one certain check: /proc/self/mem can be opened but not read
// from its start, and big gets a partition size of 0x400000, more than its data needs. Its
// 0x200001 bytes round up to whole KiB, 0x200400, just over the limit of 0x200000.
const std::vector<reason_case> reason_cases = {
    {"a folder given as a partition file",
     [](const std::string &d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); },
     with(pack, {"a", "0x10000", "dir", "0x1000"}), 387,
     "the partition file dir is a folder, not a file", nullptr},
    {"a partition file that can't be read", nullptr,
     with(pack, {"a", "0x10000", "/proc/self/mem", "0x1000"}), 387,
     "/proc/self/mem can't be read for its digest: Input/output error", nullptr},
    {"an odd number of pack arguments", nullptr, with(pack, {"a", "0x10000", "b"}), 1133,
     "the partition file b has no partition size after it: pack_image takes pairs of "
     "partition file and size (3 words after uboot given)", nullptr},
    {"a missing xboot file", nullptr, {"pack_image", "out.bin", "xbooot", "uboot"}, 1100,
     "the xboot file xbooot can't be found: No such file or directory", nullptr},
    {"a missing uboot file", nullptr, {"pack_image", "out.bin", "xboot", "ubot"}, 1119,
     "the uboot file ubot can't be found: No such file or directory", nullptr},
    {"a partition in a folder that does not exist", nullptr,
     with(pack, {"a", "0x10000", "images/rootfs", "0x1000"}), 1208,
     "the partition file images/rootfs does not exist and can't be made: its folder "
     "images/ does not exist", nullptr},
    {"an output name over 255 characters", nullptr,
     {"pack_image", long_path("out.bin"), "xboot", "uboot"}, 1069,
     "the output name " + first_40_characters + "... has 257 characters; at most 255 are allowed", nullptr},
    {"a partition path over 255 characters", nullptr,
     with(pack, {long_path("a"), "0x1000"}), 1124,
     "the partition path " + first_40_characters + "... has 257 characters; at most 255 "
     "are allowed", nullptr},
    {"a boot-area partition over 2 MiB",
     [](const std::string &d) { make_file(d + "/big", 0x200001); },
     with(pack, {"big", "0x400000"}), 869,
     "the boot-area partition big has 0x200400 bytes; the NAND script reads a boot-area "
     "partition back in one chunk of at most 0x200000", nullptr},
    {"mkimage makes no NAND script", nullptr, with(pack, {"a", "0x10000"}), 1228,
     "mkimage made no NAND script image ", "*/isp_script_nand_*"},
    {"mkimage makes no eMMC script", nullptr, with(pack, {"a", "0x10000"}), 1243,
     "mkimage made no eMMC script image ", "*/isp_script_emmc_*"},
    {"unpacking a file cut short in its header", short_image,
     {"unpack_image", "short.bin", "out"}, 1467,
     "short.bin ends before the end of its header (0x4000 bytes at 0x100000); it is no "
     "whole ISP image", nullptr},
    {"boot files from a file cut short in its header", short_image,
     {"gen_files_for_boot_from_storage", "short.bin", "out"}, 2209,
     "short.bin ends before the end of its header (0x4000 bytes at 0x100000); it is no "
     "whole ISP image", nullptr},
    {"an update from a file cut short in its header", short_image,
     {"extract4update", "aes_none", "short.bin", "update.bin"}, 1712,
     "short.bin ends before the end of its header (0x4000 bytes at 0x100000); it is no "
     "whole ISP image", nullptr},
    {"an update file in a folder that does not exist", nullptr,
     {"extract4update", "aes_none", "ISPBOOOT.BIN", "no/such/update.bin", "env"}, 2101,
     "can't create no/such/update.bin: No such file or directory", nullptr},
    {"mkimage makes no main update script", nullptr,
     {"extract4update", "aes_none", "ISPBOOOT.BIN", "update.bin", "env"}, 1991,
     "mkimage made no main update script image ", "*/tmp_file_main_script*"},
};

class FailureReasons : public TempDirTest {};

TEST_F(FailureReasons, EveryNumberedFailureSaysWhy)
{
    for (const reason_case &c : reason_cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(("rm -rf '" + dir + "'/*").c_str()), 0);
        pack_small_image(dir);  // ISPBOOOT.BIN, for the update cases
        make_pack_inputs(dir);
        // Runs last, so that it can add to the files made above or replace them.
        if (c.setup)
            c.setup(dir);
        std::vector<std::string> env;
        if (c.mkimage_skips) {
            ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
            // The loop leaves the last argument, the output file, in $last. If that matches the
            // pattern, the script reports success without making the file; otherwise the real
            // mkimage runs, by its absolute path so that the script doesn't find itself through
            // PATH. The pattern is unquoted in the case so that its * matches any folder.
            write_file(path("bin/mkimage"),
                       std::string("#!/bin/sh\nfor last; do :; done\ncase \"$last\" in ") +
                           c.mkimage_skips + ") exit 0;; esac\nexec /usr/bin/mkimage \"$@\"\n");
            ASSERT_EQ(chmod(path("bin/mkimage").c_str(), 0755), 0);
            env.push_back("PATH=" + path("bin") + ":" + getenv("PATH"));
        }
        run_result r = run_user(dir, c.args, env);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        const std::string line = "Error: isp: " + std::to_string(c.point) + "\n";
        // substr throws when given npos, so output without an Error has to stop the test here.
        ASSERT_NE(r.out.rfind("Error"), std::string::npos) << r.out;
        // Takes everything from the last Error to the end, so the numbered line must be the last
        // thing printed.
        EXPECT_EQ(r.out.substr(r.out.rfind("Error")), line) << r.out;
        const std::string prefix = "isp: " + std::to_string(c.point) + ": ";
        std::vector<std::string> reasons;
        // Other lines may appear on standard error; only those with this point's prefix are
        // counted.
        for (const std::string &l : split_lines(r.err))
            if (l.rfind(prefix, 0) == 0)
                reasons.push_back(l.substr(prefix.size()));
        // Stops the test unless there is exactly one reason, which also makes reasons[0] valid.
        ASSERT_EQ(reasons.size(), 1u) << r.err;
        EXPECT_EQ(reasons[0].substr(0, c.reason.size()), c.reason) << reasons[0];
    }
}

}  // namespace
