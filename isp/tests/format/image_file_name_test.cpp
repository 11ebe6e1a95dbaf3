// The scripts load the image by its file name from the
// root of the unit's storage, never by the folders of the path it was
// written to; verify and info say which name the scripts load, and verify
// fails on a file under another name.
#include "format/arguments.h"
#include "tests/support/script_images.h"
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

#include <regex>

namespace {

class ImageFileName : public TempDirTest {};

// The fatload lines of the init script and of both flash scripts.
std::vector<std::string> fatload_lines(const std::string &image)
{
    std::vector<std::string> found;
    for (int medium : {-1, 0, 1})
        for (const std::string &line : split_lines(image_script(image, medium).text))
            if (line.find("fatload ") != std::string::npos)
                found.push_back(line);
    return found;
}

TEST_F(ImageFileName, OutputInAFolderLoadsTheFileName)
{
    ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("abs").c_str(), 0755), 0);
    const char *const outputs[] = {"out/ISPBOOOT.BIN", "./ISPBOOOT.BIN", "ISPBOOOT.BIN",
                                   "abs/"};  // "abs/" + dir below: an absolute path
    for (std::string output : outputs) {
        if (output == "abs/")
            output = dir + "/abs/ISPBOOOT.BIN";
        SCOPED_TRACE(output);
        make_pack_inputs(dir);
        run_result packed = run_user(dir, good_pack_args(output));
        ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
        const std::string written = output[0] == '/' ? output : path(output);
        const std::string image = read_file(written);
        const std::vector<std::string> loads = fatload_lines(image);
        EXPECT_GE(loads.size(), 5u);
        for (const std::string &line : loads)
            EXPECT_TRUE(std::regex_search(
                line, std::regex("^ *fatload \\$isp_if \\$isp_dev \\$isp_ram_addr "
                                 "/ISPBOOOT\\.BIN 0x[0-9a-f]+ 0x[0-9a-f]+$")))
                << line;
        EXPECT_EQ(image_script(image, 0).name, "ISP script for ISPBOOOT.BIN");

        run_result verified = run_user(dir, {"verify", output});
        EXPECT_EQ(verified.status, 0) << verified.out;
        EXPECT_NE(verified.out.find("\nok: the scripts load the image as /ISPBOOOT.BIN, "
                                    "the name of this file\n"),
                  std::string::npos) << verified.out;
        run_result info = run_user(dir, {"info", output});
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.out.find("\nscripts load from: /ISPBOOOT.BIN\n"), std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find("\nscripts load this file: yes\n"), std::string::npos);
        remove(written.c_str());
    }
}

// A renamed image won't flash: the unit looks for the name its scripts
// load.  verify fails with one line saying so; info says it too.
TEST_F(ImageFileName, RenamedImageFailsVerify)
{
    make_pack_inputs(dir);
    ASSERT_EQ(run_user(dir, good_pack_args()).status, 0);
    ASSERT_EQ(mkdir(path("usb").c_str(), 0755), 0);
    const std::string image = read_file(path("ISPBOOOT.BIN"));
    const char *const copies[] = {"renamed.bin", "usb/ISPBOOOT.BIN.old", "ISPBOOOT.BIN.1"};
    for (const std::string copy : copies) {
        SCOPED_TRACE(copy);
        write_file(path(copy), image);
        const std::string name = copy.substr(copy.rfind('/') + 1);
        run_result verified = run_user(dir, {"verify", copy});
        EXPECT_EQ(verified.status, 255) << verified.out;
        int failures = 0;
        for (const std::string &line : split_lines(verified.out))
            failures += line.rfind("FAIL: ", 0) == 0;
        EXPECT_EQ(failures, 1) << verified.out;
        EXPECT_NE(verified.out.find("FAIL: the scripts load the image as /ISPBOOOT.BIN, but "
                                    "this file is named " + name + ": the unit reads the "
                                    "image by that name from the root of its storage and "
                                    "would not find this file\n"),
                  std::string::npos) << verified.out;
        run_result info = run_user(dir, {"info", copy});
        EXPECT_EQ(info.status, 0);
        EXPECT_NE(info.out.find("\nscripts load from: /ISPBOOOT.BIN\n"), std::string::npos);
        EXPECT_NE(info.out.find("\nscripts load this file: no\n"), std::string::npos);
    }
    // The unit's FAT storage finds a name in any letter case.
    write_file(path("usb/ispbooot.bin"), image);
    run_result lower = run_user(dir, {"verify", "usb/ispbooot.bin"});
    EXPECT_EQ(lower.status, 0) << lower.out;
    EXPECT_NE(lower.out.find("\nok: the scripts load the image as /ISPBOOOT.BIN, the name "
                             "of this file (in another letter case, which the unit's FAT "
                             "storage does not tell apart)\n"),
              std::string::npos) << lower.out;
}

}  // namespace
