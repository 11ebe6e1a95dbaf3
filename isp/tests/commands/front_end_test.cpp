/*
 * Checks what a user meets before a sub-command starts its own work: the usage text, the answer to
 * an unknown word, the help list and the search for host utilities. The FrontEnd tests run the
 * program through isp, or through run_isp with a PATH of their own, and compare exit status and
 * output; several also look at what was left in the folder. The Stamp test instead calls
 * stamp_isp_info directly and examines the global isp_info.
 */
#include "isp.h"
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

#include <cstring>

namespace {

class FrontEnd : public TempDirTest {};

TEST_F(FrontEnd, NoSubCommandPrintsUsage)
{
    run_result r = isp({});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, std::string("\n\nUsage:\n    ") + ISP_EXECUTABLE +
                         " sub_cmd ... \n\nRun \"" + ISP_EXECUTABLE +
                         " help\" for the sub-commands and what they do.\n");
}

TEST_F(FrontEnd, UnknownSubCommands)
{
    // Pack_image differs from a real sub-command only in case and pack is only the start of one,
    // so the whole word must match exactly. The status is 1, unlike the 255 for no sub-command.
    for (const char *word : {"dump_isp_info", "Pack_image", "pack", ""}) {
        run_result r = isp({word, "x"});
        EXPECT_EQ(r.status, 1) << word;
        EXPECT_NE(r.out.find("Check host utilities ...\n \nwhich mkimage\n"),
                  std::string::npos);
        EXPECT_NE(r.out.find("\nwhich md5sum\n"), std::string::npos);
        const std::string ending = std::string("\n\n\nUnknown sub_cmd: ") + word +
                                   "\n\nRun \"" + ISP_EXECUTABLE +
                                   " help\" for the list of sub-commands.\n";
        // The length is tested first because the subtraction is unsigned: for output shorter than
        // the ending it would wrap to a huge position, and compare would throw instead of failing
        // the check.
        EXPECT_TRUE(r.out.size() >= ending.size() &&
                    r.out.compare(r.out.size() - ending.size(), ending.size(), ending) == 0)
            << r.out;
    }
    EXPECT_TRUE(list_folder(dir).empty()) << "no file is touched";
}

// Every sub-command is listed with its arguments, after the same utility
// check as any other sub-command.
TEST_F(FrontEnd, HelpListsEverySubCommand)
{
    const char *const listed[] = {
        "pack_image OUTPUT XBOOT UBOOT", "unpack_image IMAGE OUTPUT_FOLDER",
        "extract4update MODE IMAGE UPDATE_FILE", "extract4tftpupdate MODE IMAGE OUTPUT_FOLDER",
        "gen_files_for_boot_from_storage IMAGE OUTPUT_FOLDER", "info FILE [--json]",
        "verify FILE", "help"};
    for (const char *word : {"help", "--help", "-h"}) {
        run_result r = isp({word});
        EXPECT_EQ(r.status, 0) << word;
        EXPECT_NE(r.out.find("Check host utilities ...\n \nwhich mkimage\n"),
                  std::string::npos);
        // The newline and two spaces tie each entry to the start of a help line. Only the
        // beginning of the line is compared, so further arguments may follow it.
        for (const char *line : listed)
            EXPECT_NE(r.out.find(std::string("\n  ") + line), std::string::npos)
                << word << ": " << line << "\n" << r.out;
    }
    EXPECT_TRUE(list_folder(dir).empty()) << "no file is touched";
}

// A PATH where "which" and md5sum are found but mkimage is not.
TEST_F(FrontEnd, MissingMkimageStopsBeforeMd5sum)
{
    const std::string bin = path("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(symlink("/usr/bin/which", (bin + "/which").c_str()), 0);
    ASSERT_EQ(symlink("/usr/bin/md5sum", (bin + "/md5sum").c_str()), 0);
    // pack_image gets no arguments, yet the error expected is the missing mkimage: the utilities
    // are checked before the arguments. bin is the whole PATH, which is why the message must quote
    // it alone.
    run_result r = run_isp(dir, {"pack_image"}, bin);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("\nwhich mkimage\nError: please add path to mkimage "
                         "in PATH. Current PATH:\n" + bin + "\nmkimage comes with the "
                         "package u-boot-tools (Debian, Ubuntu: sudo apt install "
                         "u-boot-tools).\n"),
              std::string::npos) << r.out;
    // md5sum can be found in this PATH, so the missing line shows that the check stopped at
    // mkimage and did not go on.
    EXPECT_EQ(r.out.find("which md5sum"), std::string::npos);
}

// info and verify only read an image: they run without any host utility on
// the PATH, and without the check's lines.  The sub-commands that write
// still check.
TEST_F(FrontEnd, ReadingAnImageNeedsNoHostUtility)
{
    pack_small_image(dir);
    // An empty folder as the PATH hides even the which command, so a run that still searched for
    // utilities would show it.
    const std::string empty = path("empty_bin");
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"info", "ISPBOOOT.BIN"},
          std::vector<std::string>{"verify", "ISPBOOOT.BIN", "--emmc", "64M"}}) {
        run_result r = run_isp(dir, args, empty);
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(r.out.find("Check host utilities"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("please add path"), std::string::npos) << r.out;
    }
    run_result unpack = run_isp(dir, {"unpack_image", "ISPBOOOT.BIN", "out"}, empty);
    EXPECT_EQ(unpack.status, 255);
    EXPECT_NE(unpack.out.find("Error: please add path to mkimage in PATH."), std::string::npos)
        << unpack.out;
    // The check has to come before the output folder is created, so that a refused run leaves
    // nothing behind.
    EXPECT_FALSE(file_exists(path("out")));
}

TEST(Stamp, ClearsAndSignsTheRecord)
{
    // A global starts out zeroed, so without this fill the test would pass even if stamp_isp_info
    // cleared nothing.
    memset(&isp_info, 0xAA, sizeof isp_info);
    stamp_isp_info();
    const char *bytes = (const char *)&isp_info;
    // The signature has 16 characters and 16 zero bytes follow, 32 in all. The explicit length
    // makes the zeros part of the comparison instead of ending the string at the first one.
    EXPECT_EQ(std::string(bytes, 32), std::string("Vantor_ISP_image") +
                                          std::string(16, '\0'));
    // ASSERT_EQ stops at the first byte that was not cleared and prints its index, rather than
    // reporting each one in the record.
    for (size_t i = 32; i < sizeof isp_info; i++)
        ASSERT_EQ(bytes[i], 0) << i;
}

}  // namespace
