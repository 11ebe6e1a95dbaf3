/*
 * Runs pack_image on input that it must refuse and checks the exit status, the message and that no
 * output image is left behind. One test walks a table of bad arguments and files, and clears the
 * test folder before each row so that rows can't affect each other. The other tests make the init
 * script outgrow its place in the header and replace mkimage with a shell script that fails in
 * chosen ways for one of the three script images.
 */
#include "isp.h"
#include "tests/support/test_support.h"

#include <functional>

namespace {

// One refused call. setup runs after the folder has been cleared and xboot and uboot made, so it
// can add files or link to these two.
struct pack_failure {
    const char *what;
    std::function<void(const std::string &dir)> setup;
    std::vector<std::string> args;  // after "pack_image"
    const char *message;            // the end of standard output
    bool inputs_untouched;          // refused before any file is changed
};

// Makes a file of the given size without writing data, so that files near 4 GiB take almost no
// disk space where the file system supports holes. It returns void because the ASSERT macros need
// that.
void sparse_file(const std::string &path, long long size)
{
    FILE *fp = fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

const std::string too_many_pairs_marker = "too-many";

// The first rows are refused before any input is padded; the rows with false may fail after xboot,
// uboot or a partition file has been padded, so nothing is claimed about those files. Size limits
// are tested one byte above the limit: 65537, 983041 and 0x200001.
std::vector<pack_failure> pack_failures()
{
    auto none = [](const std::string &) {};
    std::vector<std::string> base = {"ISPBOOOT.BIN", "xboot", "uboot"};
    // Appends to a copy, so base stays the same for the next row. It holds base by reference and
    // therefore must not outlive this function; the rows keep only the vectors it returns.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    std::vector<std::string> too_many = base;
    // One pair more than the table can hold: p0 to p111 makes the 112 that the message names. The
    // files are not created, so the count has to be refused before any of them is looked at.
    for (int i = 0; i < NUM_OF_PARTITION + 1; i++) {
        too_many.push_back("p" + std::to_string(i));
        too_many.push_back("0x1000");
    }
    return {
        {"too few arguments", none, {"ISPBOOOT.BIN", "xboot"},
         "error: missing parameter(s)\n\nUsage:\n" ISP_EXECUTABLE
         " pack_image output xboot uboot [partition_file partition_size] ...\n"
         "\tNote: xboot, uboot and partition files are padded in place.\n",
         true},
        {"more than 111 pairs", none, too_many,
         "Error: 112 partition files given; the image holds at most 111.\n", true},
        {"partition of 4 GiB",
         [](const std::string &d) { sparse_file(d + "/big", 0x100000000LL); },
         with({"p", "0x1000", "big", "0xffffffff"}),
         "Error: big is 4 GiB or larger once padded to 1 KiB; sizes in the image "
         "are 32-bit.\n", true},
        {"partition path ends in a slash",
         [](const std::string &d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); },
         with({"p", "0x1000", "dir/", "0x1000"}),
         "Error: partition file \"dir/\" names no file (its last path component "
         "is empty).\n", true},
        {"xboot and uboot are one file",
         [](const std::string &d) {
             // link and xboot are different names for one file, so comparing the two path strings
             // would not find this.
             ASSERT_EQ(symlink("xboot", (d + "/link").c_str()), 0);
         },
         {"out", "xboot", "link"},
         "Error: xboot xboot and uboot link are the same file; each needs a file "
         "of its own.\n", true},
        {"output name too long", none, {long_path("out"), "xboot", "uboot"},
         "Error: isp: 1069\n", true},
        {"output can't be made", none, {"no/such/dir/out", "xboot", "uboot"},
         "Fail to open no/such/dir/out\n", true},
        {"xboot missing", none, {"out", "missing", "uboot"}, "Error: isp: 1100\n",
         true},
        {"xboot too large", [](const std::string &d) { make_file(d + "/big", 65537); },
         {"out", "big", "uboot"}, "Error: xboot size large than 65536\n", true},
        {"xboot can't be padded",
         [](const std::string &d) { ASSERT_EQ(mkdir((d + "/dir").c_str(), 0755), 0); },
         {"out", "dir", "uboot"},
         "Error: Can't pad dir to 65536 bytes; the image would be misaligned.\n",
         true},
        {"xboot path too long", none, {"out", long_path("xboot"), "uboot"},
         "Error: isp: 1095\n", false},
        {"uboot missing", none, {"out", "xboot", "missing"}, "Error: isp: 1119\n",
         false},
        {"uboot too large", [](const std::string &d) { make_file(d + "/big", 983041); },
         {"out", "xboot", "big"}, "Error: uboot size large than 983040\n", false},
        {"uboot path too long", none, {"out", "xboot", long_path("uboot")},
         "Error: isp: 1114\n", false},
        {"partition path too long", none, with({long_path("p"), "0x1000"}),
         "Error: isp: 1124\n", false},
        {"size missing", none, with({"p", "0x1000", "q"}), "Error: isp: 1133\n",
         false},
        {"partition can't be made", none, with({"no/such/dir/p", "0x1000"}),
         "Error: isp: 1208\n", false},
        {"partition larger than its size",
         [](const std::string &d) { make_file(d + "/p", 1500); },
         with({"p", "0x400"}),
         "Error: Assgined partition size is less than the image size: p, 1024 < 2048\n",
         false},
        {"image of 4 GiB",  // big ends at 0xFFFFFC00, p's 1 KiB reaches 4 GiB
         [](const std::string &d) {
             // The part size in this row, 0xffefbc00, is exactly big's size: 0xfffffc00 less
             // 0x104000. The check of image size against part size therefore passes, and the
             // 32-bit limit is what stops the run when p is added.
             sparse_file(d + "/big", 0xFFFFFC00LL - FIRST_PARTITION_OFFSET);
             make_file(d + "/p", 1000);
         },
         with({"big", "0xffefbc00", "p", "0x1000"}),
         "Error: with p the image would reach 4 GiB; offsets in it are 32-bit.\n",
         false},
        {"boot-area entry over 2 MiB",
         [](const std::string &d) { make_file(d + "/p", 0x200001); },
         with({"p", "0x400000"}), "Error: isp: 869\n", false},
    };
}

class PackFailures : public TempDirTest {};

TEST_F(PackFailures, EachFailurePoint)
{
    // The table is a temporary that the range-based loop keeps alive until it ends, so c stays
    // valid.
    for (const pack_failure &c : pack_failures()) {
        SCOPED_TRACE(c.what);
        // Files left by the row before, such as a padded xboot or a folder named dir, would change
        // what this row tests.
        ASSERT_EQ(system(("rm -rf '" + dir + "'/*").c_str()), 0);
        // 1000 bytes is far below the padded sizes, so the check at the end of the loop can tell
        // an untouched file from a padded one.
        make_file(path("xboot"), 1000, 1);
        make_file(path("uboot"), 1000, 2);
        c.setup(dir);
        std::vector<std::string> args = {"pack_image"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = isp(args);
        EXPECT_EQ(r.status, 255);
        std::string message = c.message;
        // Without this guard the subtraction below would wrap around when the output is shorter
        // than the message, and substr would throw.
        ASSERT_GE(r.out.size(), message.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message);
        // The rows use one of these two names for the output; a refused run must leave neither.
        EXPECT_FALSE(file_exists(path("ISPBOOOT.BIN")));
        EXPECT_FALSE(file_exists(path("out")));
        if (c.inputs_untouched) {
            EXPECT_EQ(file_size(path("xboot")), 1000);
            EXPECT_EQ(file_size(path("uboot")), 1000);
        }
    }
}

TEST_F(PackFailures, InitScriptThatDoesNotFitTheHeader)
{
    // Three fatload lines with a 247-character output file name (the
    // scripts load the file name alone), and all four special
    // partitions, make the init script image larger than 2 KiB.
    std::string output = std::string(243, 'n') + ".BIN";
    // The contents do not matter, so ten bytes each will do; only the names and the number of
    // entries make the script longer.
    run_result r = pack_example(dir, {{"runtime_cfg", 10, "0x1000"},
                                      {"tcon", 10, "0x1000"},
                                      {"isp_logo", 10, "0x1000"},
                                      {"version_info", 10, "0x1000"}},
                                output);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("\n\n\nSIZE_INIT_SCRIPT is too small\n\n"),
              std::string::npos) << r.out;
}


// A stand-in mkimage first on the search path that leaves one of the three
// images missing, empty or malformed, or fails, and runs the real one for
// the others.  The images
// are made in the run's private folder of temporary files.
struct mkimage_failure {
    const char *what;
    const char *output_pattern;  // shell pattern of the image file's name
    const char *instead;         // shell command run instead of mkimage
    const char *message;
};

const mkimage_failure mkimage_failures[] = {
    {"no NAND script image", "*/isp_script_nand_*", ":", "Error: isp: 1228\n"},
    {"no eMMC script image", "*/isp_script_emmc_*", ":", "Error: isp: 1243\n"},
    {"no init script image", "*/tmp3*", ":", "Error: mkimage made no init script image ("},
    {"empty init script image", "*/tmp3*", ": > \"$last\"", "Error: isp: 1364\n"},
    // mkimage that reports success but leaves no whole script image.
    {"NAND script image of text", "*/isp_script_nand_*", "echo x > \"$last\"",
     "Error: isp: 1228\n"},
    {"eMMC script image cut short", "*/isp_script_emmc_*",
     "/usr/bin/mkimage \"$@\" > /dev/null; truncate -s 100 \"$last\"", "Error: isp: 1243\n"},
    {"init script image of text", "*/tmp3*", "echo x > \"$last\"",
     "Error: isp: 1364\n"},
    // mkimage that fails after it wrote its image, or a part of it.
    {"NAND script, mkimage fails", "*/isp_script_nand_*",
     "/usr/bin/mkimage \"$@\" | head -c 100 > /dev/null; exit 1",
     "Error: mkimage (wrapping the NAND flash script) failed (status 1)"},
    {"eMMC script, mkimage fails", "*/isp_script_emmc_*",
     "/usr/bin/mkimage \"$@\" > /dev/null; truncate -s 64 \"$last\"; exit 1",
     "Error: mkimage (wrapping the eMMC flash script) failed (status 1)"},
    {"init script, mkimage fails", "*/tmp3*", "/usr/bin/mkimage \"$@\" > /dev/null; exit 2",
     "Error: mkimage (wrapping the init ISP script) failed (status 2)"},
};

TEST_F(PackFailures, ScriptImagesThatMkimageLeavesOut)
{
    ASSERT_EQ(mkdir(path("bin").c_str(), 0755), 0);
    const std::string path_env = path("bin") + ":" + getenv("PATH");
    for (const mkimage_failure &c : mkimage_failures) {
        SCOPED_TRACE(c.what);
        write_file(path("bin/mkimage"),
                   std::string("#!/bin/sh\nfor last; do :; done\ncase \"$last\" in ") +
                       c.output_pattern + ") " + c.instead +
                       "; exit 0;; esac\nexec /usr/bin/mkimage \"$@\"\n");
        // A file that is not executable would be passed over in the path search, and the real
        // mkimage would run.
        ASSERT_EQ(chmod(path("bin/mkimage").c_str(), 0755), 0);
        // Inputs are made again for each row, because the run before may already have padded them.
        make_file(path("xboot"), 1000, 1);
        make_file(path("uboot"), 1000, 2);
        make_file(path("p"), 1000, 3);
        run_result r = run_isp(dir, {"pack_image", "out", "xboot", "uboot", "p", "0x1000"},
                               path_env);
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // The image must not be left half made, even though the failure comes after the partition
        // files were accepted.
        EXPECT_FALSE(file_exists(path("out")));
    }
}

}  // namespace
