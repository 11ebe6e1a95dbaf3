// What the update sub-commands refuse, and how: a message, status 255, and
// no package written.
#include "isp.h"
#include "tests/support/test_support.h"
#include "tests/support/update_fixture.h"

#include <cstdlib>
#include <cstring>

namespace {

// Runs the isp program in a fresh folder against a generated ISP image and checks that bad
// requests are turned away. SetUp puts ISPBOOOT.BIN into that folder, and a test either names it,
// replaces it or writes a damaged image beside it. Most checks go through expect_refused, which
// runs one command line and looks at its status, its message and the absence of update.bin. Tests
// that write to another output, or need standard error, run the program themselves. State passes
// between the steps only through files in the folder and the ISP_SCRIPT_KEY variable, which
// TearDown clears.
class UpdateRefusalTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        write_test_image(path("ISPBOOOT.BIN"), typical_partitions());
    }
    void TearDown() override
    {
        // The environment belongs to the whole test process, so a key set by one test would
        // otherwise reach the tests that run after it. Removing a variable that was never set does
        // no harm.
        unsetenv("ISP_SCRIPT_KEY");
        TempDirTest::TearDown();
    }
    // Runs the sub-command and expects a refusal with `message` that leaves
    // no output behind.
    void expect_refused(const std::vector<std::string> &args, const std::string &message,
                        const std::string &path_env = "")
    {
        const run_result r = run_isp(dir, args, path_env);
        EXPECT_EQ(r.status, 255);
        // The message is searched for anywhere in the output, so a caller may pass just a telling
        // fragment. The checks are EXPECT, not ASSERT, so a loop over cases goes on after a
        // failure.
        EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
        // Looks for the name update.bin alone; a caller that gives another output name gets
        // nothing from this check.
        EXPECT_FALSE(file_exists(path("update.bin")));
    }
};

// The refusal names the partitions an update can carry; a loader entry is
// said to be one.
TEST_F(UpdateRefusalTest, PartitionsThatCantBeChosen)
{
    // The closing newline pins the end of the list: a further name after spare would fail the
    // match. The text starts in mid-sentence because two different openings are put before it
    // below.
    const std::string choosable = "an update can carry: uboot1, kernel, rootfs, misc, spare\n";
    struct name_case {
        const char *name;
        std::string message;
    } cases[] = {
        {"xboot0", "Error: xboot0 isn't a valid partition.\nxboot0 is in the table of "
                   "ISPBOOOT.BIN, but it is a first-stage loader of the boot area, which "
                   "only a full ISP image writes. The partitions " + choosable},
        {"uboot0", "Error: uboot0 isn't a valid partition.\nuboot0 is in the table"},
        {"nosuch", "\nCan't find file nosuch\n\nError: nosuch isn't a valid partition.\n"
                   "The partitions of ISPBOOOT.BIN that " + choosable},
        {"", "Error:  isn't a valid partition.\nThe partitions of ISPBOOOT.BIN that " +
                 choosable},  // would match an unused entry
    };
    for (const name_case &c : cases) {
        SCOPED_TRACE(c.name);
        // A valid name, rootfs, stands before the bad one, so a good first choice must not let the
        // rest through.
        expect_refused({"extract4update", "aes_none", "ISPBOOOT.BIN", "update.bin", "rootfs", c.name},
                       c.message);
    }
}

// "--pass-file key.txt" takes the option for the mode and key.txt for the
// image; the option without its "=" is caught first.
TEST_F(UpdateRefusalTest, APassOptionWithoutItsEquals)
{
    // The key file exists, so the refusal can't come from a missing file.
    write_file(path("key.txt"), "open sesame\n");
    for (const char *option : {"--pass-file", "--pass-env"}) {
        SCOPED_TRACE(option);
        for (const char *sub_command : {"extract4update", "extract4tftpupdate"})
            expect_refused({sub_command, option, "key.txt", "ISPBOOOT.BIN", "update.bin"},
                           std::string("Error: ") + option + " takes its value after \"=\", "
                           "in the same word: write " + option + "=");
    }
}

TEST_F(UpdateRefusalTest, WrongWordCountsGetTheUsage)
{
    std::vector<std::string> too_many{"extract4update", "aes_none", "ISPBOOOT.BIN", "update.bin"};
    // One name more than the limit: with NUM_OF_PARTITION at 111 this makes 4 + 112 = 116 words.
    // The test of the encrypted main script passes exactly 111 names and gets beyond this check,
    // so the two tests together hold the limit in place.
    too_many.insert(too_many.end(), NUM_OF_PARTITION + 1, "rootfs");
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"extract4update"},
             {"extract4update", "aes_none", "ISPBOOOT.BIN"},
             {"extract4tftpupdate", "aes_none", "ISPBOOOT.BIN"},
             too_many}) {
        SCOPED_TRACE(args.size());
        expect_refused(args, "Usage:\n    ");
    }
}

TEST_F(UpdateRefusalTest, ImagesThatCantBeRead)
{
    expect_refused({"extract4update", "aes_none", "absent.bin", "update.bin"},
                   "Error: Can't open absent.bin\n");
    // A second run, because expect_refused keeps its result to itself and looks at standard output
    // only.
    EXPECT_NE(run_isp(dir, {"extract4update", "aes_none", "absent.bin", "update.bin"})
                  .err.find("isp: can't open absent.bin: No such file or directory\n"),
              std::string::npos)
        << "the reason, on standard error";
    // The file is all zeros and so has no signature either, yet the expected message is not the
    // one about signatures: the missing length has to be noticed first. The next file is 16 KiB
    // longer than 1 MiB and gets as far as the signature.
    write_file(path("short.bin"), std::string(0x100000 + 100, '\0'));
    expect_refused({"extract4update", "aes_none", "short.bin", "update.bin"}, "Error: isp: 1712\n");
    write_file(path("other.bin"), std::string(0x104000, 'x'));
    expect_refused({"extract4update", "aes_none", "other.bin", "update.bin"},
                   "Error: other.bin doesn't have correct signature.\n");
}

TEST_F(UpdateRefusalTest, AnImageThatEndsBeforeThePartitionData)
{
    const std::string whole = read_file(path("ISPBOOOT.BIN"));
    // Takes 1 KiB off the end. The misc partition named below must have data in that last KiB, so
    // a change to the layout of the typical partitions may call for another name here.
    write_file(path("cut.bin"), whole.substr(0, whole.size() - 0x400));
    expect_refused({"extract4update", "aes_none", "cut.bin", "update.bin", "misc"},
                   "Error: cut.bin ends before the data of partition misc");
}

TEST_F(UpdateRefusalTest, ABootAreaEntryOfMoreThanOneChunk)
{
    auto partitions = typical_partitions();
    // One chunk and 1 KiB more, the least whole-KiB excess that needs a second chunk.
    partitions[2].image_size = SCRIPT_CHUNK_SIZE + 0x400;
    partitions[2].part_size = 0x400000;
    write_test_image(path("big_boot.bin"), partitions);
    expect_refused({"extract4update", "aes_none", "big_boot.bin", "update.bin", "uboot1"},
                   "Error: isp: 1862\n");

    // An encrypted run that ends while its main script is being composed
    // leaves no file with the package key's words in the clear.
    expect_refused({"extract4update", "000102030405060708090a0b0c0d0e0f", "big_boot.bin",
                    "update.bin", "rootfs", "uboot1"},
                   "Error: isp: 1862\n");
    // The key text begins 00 01 02 03; read as a little-endian 32-bit word, those bytes are
    // 0x03020100. The whole folder is searched, so a leftover temporary file is caught whatever
    // its name.
    for (const std::string &name : list_folder(dir))
        EXPECT_EQ(read_file(path(name)).find("0x03020100"), std::string::npos) << name;
}

TEST_F(UpdateRefusalTest, AnEncryptedMainScriptTheUnitCouldNotDecrypt)
{
    // 111 times a partition of 10 chunks: a main script of more than 1 MiB.
    auto partitions = typical_partitions();
    partitions.push_back({"data", 10 * SCRIPT_CHUNK_SIZE, 10 * SCRIPT_CHUNK_SIZE, 0});
    write_test_image(path("ISPBOOOT.BIN"), partitions);
    std::vector<std::string> args{"extract4update", "aes_random", "ISPBOOOT.BIN", "update.bin"};
    // The same name may be chosen repeatedly, and each choice counts: 111 × 10 chunks is 1110
    // chunks, so about 945 bytes of script for each are enough to pass 1 MiB.
    args.insert(args.end(), NUM_OF_PARTITION, "data");
    expect_refused(args, "Error: the encrypted main update script would be 0x");
    // Its image, which holds the package key in the clear, is gone.
    for (const std::string &name : list_folder(dir))
        EXPECT_NE(name.rfind("tmp_file_main_script", 0), 0u) << name;
}

TEST_F(UpdateRefusalTest, AnOutputThatWouldDestroyTheImage)
{
    const std::string image = read_file(path("ISPBOOOT.BIN"));
    // The output is spelled with "./" so that comparing the two names as text would not reveal
    // that they are one file.
    const run_result r = isp({"extract4update", "aes_none", "ISPBOOOT.BIN", "./ISPBOOOT.BIN", "rootfs"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Error: the output ./ISPBOOOT.BIN would overwrite or delete the ISP "
                         "image ISPBOOOT.BIN; choose another output.\n"),
              std::string::npos) << r.out;

    // A TFTP folder is deleted first: it must not hold the image.
    mkdir(path("tftp").c_str(), 0755);
    write_file(path("tftp/ISPBOOOT.BIN"), image);
    const run_result t = isp({"extract4tftpupdate", "aes_none", "tftp/ISPBOOOT.BIN", "tftp", "rootfs"});
    EXPECT_EQ(t.status, 255);
    EXPECT_NE(t.out.find("would overwrite or delete the ISP image"), std::string::npos) << t.out;

    // Compared inside EXPECT_TRUE so that a failure doesn't print two binary images.
    EXPECT_TRUE(read_file(path("ISPBOOOT.BIN")) == image);
    EXPECT_TRUE(read_file(path("tftp/ISPBOOOT.BIN")) == image);
}

// Offsets in a package are 32-bit: a package of 4 GiB or more is refused
// before any data is read (the image's data here is a hole in a sparse file).
TEST_F(UpdateRefusalTest, APackageOf4GiBOrMore)
{
    isp_image_header header{};
    memcpy(header.signature, file_header_signature, sizeof file_header_signature);
    partition_info &big = header.partition_info[3];
    snprintf(big.file_name, sizeof big.file_name, "big");
    big.image_offset = FIRST_PARTITION_OFFSET;
    // The partition is 2 GiB and is chosen twice: 2 × 0x80000000 = 0x100000000, which a 32-bit sum
    // would wrap to 0 and let pass.
    big.image_size = big.part_size = 0x80000000u;
    write_file(path("big.bin"), std::string(ISP_HEADER_OFFSET, '\0') +
                                    std::string(reinterpret_cast<char *>(&header), sizeof header));
    // Extends the file without writing data. It is an ASSERT because a file left short could be
    // refused for its length instead of the package size.
    ASSERT_EQ(truncate(path("big.bin").c_str(), FIRST_PARTITION_OFFSET + 0x80000000ull), 0);
    expect_refused({"extract4update", "aes_none", "big.bin", "update.bin", "big", "big"},
                   "Error: the chosen partitions come to 0x100000000 bytes; an update "
                   "package must stay below 4 GiB.\n");
}

TEST_F(UpdateRefusalTest, AMalformedScriptKeySetting)
{
    // Has the right 32 digits; only the upper-case letters make it malformed.
    setenv("ISP_SCRIPT_KEY", "00112233445566778899AABBCCDDEEFF", 1);
    expect_refused({"extract4update", "aes_random", "ISPBOOOT.BIN", "update.bin", "rootfs"},
                   "Error: ISP_SCRIPT_KEY must be a key text of exactly 32 lower-case "
                   "hexadecimal digits");
}

// A stand-in mkimage first on the search path.
TEST_F(UpdateRefusalTest, MkimageThatFailsOrLeavesNoImage)
{
    mkdir(path("bin").c_str(), 0755);
    const std::string path_env = path("bin") + ":" + getenv("PATH");
    const std::vector<std::string> args{"extract4update", "aes_none", "ISPBOOOT.BIN",
                                        "update.bin", "rootfs"};
    // In the scripts, "for last; do :; done" leaves the last argument, the output file's name, in
    // $last. The final script knows the init script's call by "Init" among its arguments and exits
    // 0 without writing; other calls go on to the real mkimage.
    const struct {
        const char *what;
        const char *script;
        const char *message;
    } cases[] = {
        {"leaves no image", "#!/bin/sh\nexit 0\n", "Error: isp: 1991\n"},
        {"succeeds but leaves text, no script image",
         "#!/bin/sh\nfor last; do :; done\necho x > \"$last\"\nexit 0\n", "Error: isp: 1991\n"},
        {"writes its image, then fails",
         "#!/bin/sh\nfor last; do :; done\necho x > \"$last\"\nexit 3\n",
         "Error: mkimage (wrapping an update script) failed (status 3)"},
        {"succeeds for the main script only",
         "#!/bin/sh\ncase \"$*\" in *Init*) exit 0;; esac\nexec /usr/bin/mkimage \"$@\"\n",
         "Error: mkimage left no init update script image"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("bin/mkimage"), c.script);
        // The search path yields only executable files; without this the real mkimage could run
        // instead.
        chmod(path("bin/mkimage").c_str(), 0755);
        expect_refused(args, c.message, path_env);
    }
}

} // namespace
