// Partition names and the image's file name become words
// of the unit's scripts, mtdparts, GPT names and blkdevparts: outside
// letters, digits and ". _ - +", or given twice, they are refused at pack
// time; the update sub-commands refuse such a name in a crafted image.
#include "format/arguments.h"
#include "isp.h"
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

#include <functional>

namespace {

// One pack_image run that must be refused. The test makes the default inputs, runs setup unless it
// is null, then packs with the extra arguments or the other output name.
struct name_case {
    const char *what;
    std::function<void(const std::string &dir)> setup;
    std::vector<std::string> extra;  // appended to a good pack_image run
    std::string output;              // the output, when not ISPBOOOT.BIN
    // Looked for anywhere in the output, so a distinctive part of the message will do.
    const char *message;
};

// The cases build on the default inputs, which already include partitions a and p. Only the part
// of a path after the last slash becomes the name, so sub/p clashes with p, and out/ leaves an
// empty output name. Messages show a tab as \x09 and the two bytes of the letter outside ASCII as
// \xc3\xa4.
const std::vector<name_case> name_cases = {
    {"a space", [](const std::string &d) { make_file(d + "/my part", 10); },
     {"my part", "0x1000"}, "",
     "Error: the partition file my part gives the partition name \"my part"},
    {"a semicolon", [](const std::string &d) { make_file(d + "/a;b", 10); },
     {"a;b", "0x1000"}, "", "gives the partition name \"a;b"},
    {"a quote", [](const std::string &d) { make_file(d + "/it's", 10); },
     {"it's", "0x1000"}, "", "gives the partition name \"it's"},
    {"a letter outside ASCII", [](const std::string &d) { make_file(d + "/d\xc3\xa4ta", 10); },
     {"d\xc3\xa4ta", "0x1000"}, "", "gives the partition name \"d\\xc3\\xa4ta"},
    {"a tab", [](const std::string &d) { make_file(d + "/t\tab", 10); },
     {"t\tab", "0x1000"}, "", "gives the partition name \"t\\x09ab"},
    {"a dollar sign, in a folder with a space",
     [](const std::string &d) {
         // ASSERT_EQ needs a function returning void; on failure it leaves only this lambda, and
         // the test goes on with the case.
         ASSERT_EQ(mkdir((d + "/my dir").c_str(), 0755), 0);
         make_file(d + "/my dir/$x", 10);
     },
     {"my dir/$x", "0x1000"}, "", "gives the partition name \"$x"},
    {"the name ..", nullptr, {"sub/..", "0x1000"}, "", "gives the partition name \"..\""},
    {"the same last component", [](const std::string &d) {
         ASSERT_EQ(mkdir((d + "/sub").c_str(), 0755), 0);
         make_file(d + "/sub/p", 10);
     },
     {"sub/p", "0x1000"}, "",
     "Error: the partition files p and sub/p both give the partition name p; each "
     "partition needs a name of its own.\n"},
    {"one file twice", nullptr, {"a", "0x1000"}, "",
     "Error: the partition files a and a both give the partition name a;"},
    {"names alike in their first 31 characters",
     [](const std::string &d) {
         // Each name has 31 + 1 = 32 characters, one more than a name may keep, so both would
         // shorten to the same 31 letters.
         make_file(d + "/" + std::string(31, 'n') + "1", 10);
         make_file(d + "/" + std::string(31, 'n') + "2", 10);
     },
     {std::string(31, 'n') + "1", "0x1000", std::string(31, 'n') + "2", "0x1000"}, "",
     "both give the partition name nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn;"},
    {"an output name with a space", nullptr, {}, "my image.bin",
     "Error: the output's file name \"my image.bin\" is no name the unit can load"},
    {"an output name that is a folder path", nullptr, {}, "out/",
     "Error: the output's file name \"\" is no name the unit can load"},
    {"an output name with a dollar sign", nullptr, {}, "$IMG.bin",
     "Error: the output's file name \"$IMG.bin\" is no name the unit can load"},
};

class PartitionNames : public TempDirTest {};

TEST_F(PartitionNames, RefusedAtPackTime)
{
    for (const name_case &c : name_cases) {
        SCOPED_TRACE(c.what);
        // The * stands outside the quotes so that the shell expands it; the folder itself stays.
        ASSERT_EQ(system(("rm -rf '" + dir + "'/*").c_str()), 0);
        make_pack_inputs(dir);
        // Gives the output out/ an existing folder, so that case fails for its empty file name and
        // not for a missing folder.
        ASSERT_EQ(mkdir(path("out").c_str(), 0755), 0);
        if (c.setup)
            c.setup(dir);
        // Taken after setup and before the run, so that padding of an input or a new output file
        // shows as a difference.
        const std::map<std::string, std::string> before = snapshot(dir);
        std::vector<std::string> args = good_pack_args(c.output.empty() ? "ISPBOOOT.BIN"
                                                                         : c.output);
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run_result r = run_user(dir, args);
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // Compared inside EXPECT_TRUE so that a failure doesn't print the contents of the files.
        EXPECT_TRUE(snapshot(dir) == before) << "a file was changed or made";
    }
}

TEST_F(PartitionNames, EveryAllowedCharacterPacks)
{
    make_pack_inputs(dir);
    make_file(path("Ab9._-+z"), 10);
    std::vector<std::string> args = good_pack_args("Out_1.bin");
    args.insert(args.end(), {"Ab9._-+z", "0x1000"});
    run_result r = run_user(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
    // The default partitions take entries 0 to 3, so the added one is entry 4.
    EXPECT_STREQ(table_entry(read_file(path("Out_1.bin")), 4).file_name, "Ab9._-+z");
}

// A crafted image with a name the unit can't carry: the update
// sub-commands write nothing.
TEST_F(PartitionNames, RefusedInACraftedImageByTheUpdateSubCommands)
{
    pack_small_image(dir);
    const std::string image = read_file(path("ISPBOOOT.BIN"));
    const char *const names[] = {"root fs", "a;reset", "x\ny", "bad$"};
    for (const std::string name : names) {
        SCOPED_TRACE(name);
        // pack_image refuses these names, so one is written straight into entry 3 of a finished
        // image.
        write_renamed_entry(image, 3, name, path("crafted.bin"));
        for (const char *sub_command : {"extract4update", "extract4tftpupdate"}) {
            for (const char *chosen : {"env", ""}) {
                std::vector<std::string> args = {sub_command, "aes_none", "crafted.bin", "out"};
                if (chosen[0])
                    args.push_back(chosen);
                run_result r = run_user(dir, args);
                EXPECT_EQ(r.status, 255) << sub_command << "\n" << r.out;
                // The message holds the printable form of the name, so the expected text is built
                // from that and not from the raw bytes.
                EXPECT_NE(r.out.find("Error: the ISP image crafted.bin has a partition named "
                                     "\"" + printable_name(name) + "\", which the unit can't "
                                     "carry (only letters, digits and . _ - +); it would "
                                     "become a word of the update scripts. Nothing was "
                                     "written.\n"),
                          std::string::npos) << sub_command << "\n" << r.out;
                // out would be a single file for extract4update and a folder for
                // extract4tftpupdate; neither may appear.
                EXPECT_FALSE(file_exists(path("out"))) << sub_command;
            }
        }
    }
}

}  // namespace
