// Every line kind that isp writes and reads back: the text the writer gives
// (the lines the boot loader runs), its reader taking the values back from
// it, and the near lines that the reader must not take for it.
#include "format/arguments.h"
#include "isp.h"
#include "scripts/script_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The stream returned by open_memstream grows a malloc'd buffer, so whatever a writer sends to its
// FILE can be compared as a string without a file on disk. The text is copied into the result
// before the buffer is freed.
std::string written(const std::function<void(FILE *)> &write)
{
    char *text = nullptr;
    size_t length = 0;
    FILE *fp = open_memstream(&text, &length);
    write(fp);
    // Closing must come before the copy: text and length are only sure to be up to date once the
    // stream has been flushed or closed.
    fclose(fp);
    std::string result(text, length);
    free(text);
    return result;
}

// The writer is given the indentation and two numbers but no name: that comes from the global
// isp_info.output_name, which has to be set first. The folder "out/" is dropped and the blank
// inside the file name stays.
TEST(ScriptLines, ImageFatloadNamesTheImageByItsFileNameAndReadsBack)
{
    snprintf(isp_info.output_name, sizeof isp_info.output_name, "out/My Image.BIN");
    const std::string text = written([](FILE *fp) {
        write_image_fatload(fp, "    ", 0x200000, 0x104000);
    });
    EXPECT_EQ(text, "    fatload $isp_if $isp_dev $isp_ram_addr /My Image.BIN 0x200000 0x104000\n");

    image_fatload load;
    // The reader wants a bare line, so the 4 blanks in front and the line end are cut off: 4 + 1 =
    // 5 characters fewer than the text.
    ASSERT_TRUE(read_image_fatload(text.substr(4, text.size() - 5), &load));
    EXPECT_EQ(load.name, "My Image.BIN");
    EXPECT_TRUE(load.numbers_read);
    EXPECT_EQ(load.length, 0x200000u);
    EXPECT_EQ(load.offset, 0x104000u);
}

TEST(ScriptLines, ImageFatloadsThatAreCutOrHoldNoNumbers)
{
    // The prefix ends in the slash that stands before an image's file name; the update file's
    // fatload further down has a variable there instead and is refused.
    const std::string prefix = "fatload $isp_if $isp_dev $isp_ram_addr /";
    image_fatload load;
    // A name alone, or a name with a single number, is a cut line: both length and offset must
    // follow the name.
    EXPECT_FALSE(read_image_fatload(prefix + "ISPBOOOT.BIN", &load));
    EXPECT_FALSE(read_image_fatload(prefix + "ISPBOOOT.BIN 0x10", &load));
    EXPECT_FALSE(read_image_fatload("    " + prefix + "A 0x1 0x2", &load))
        << "the caller removes the indentation";
    EXPECT_FALSE(read_image_fatload("fatload $isp_if $isp_dev $isp_ram_addr "
                                    "$isp_update_file_name 0x10 $isp_update_file_offset",
                                    &load));
    // The last two words are the numbers and the rest is the name, blanks included. 0xzz is no
    // number, so the line is still accepted as an image load, with numbers_read false; callers
    // must look at that flag before they use length or offset.
    ASSERT_TRUE(read_image_fatload(prefix + "A B 0xzz 0x10", &load));
    EXPECT_EQ(load.name, "A B");
    EXPECT_FALSE(load.numbers_read);
}

// The offset goes through a variable because it is added to $isp_image_header_offset when the
// script runs. setexpr stores bare hex digits, hence the setenv that puts 0x in front of them.
TEST(ScriptLines, UpdateFileLoadAndItsOffsetReadBack)
{
    const std::string text = written([](FILE *fp) {
        write_update_file_offset(fp, 0x4400);
        write_update_file_fatload(fp, 0x1c00);
    });
    EXPECT_EQ(text, "setexpr isp_update_file_offset $isp_image_header_offset + 0x4400 && "
                    "setenv isp_update_file_offset 0x${isp_update_file_offset}\n"
                    "fatload $isp_if $isp_dev $isp_ram_addr $isp_update_file_name 0x1c00 "
                    "$isp_update_file_offset\n");
    const std::vector<std::string> lines = split_lines(text);
    // Three commands make only two lines, since setexpr and setenv are joined by && and are read
    // back as one line.
    ASSERT_EQ(lines.size(), 2u);
    uint32_t offset = 0, length = 0;
    EXPECT_TRUE(read_update_file_offset(lines[0], &offset));
    EXPECT_EQ(offset, 0x4400u);
    EXPECT_TRUE(read_update_file_fatload(lines[1], &length));
    EXPECT_EQ(length, 0x1c00u);
    // Each reader is given the other's line, so neither can take a load for an offset setting or
    // the reverse.
    EXPECT_FALSE(read_update_file_offset(lines[1], &offset));
    EXPECT_FALSE(read_update_file_fatload(lines[0], &length));
}

TEST(ScriptLines, DigestCheckReadsBackItsLengthAndDigest)
{
    const char digest[] = "0123456789abcdef0123456789abcdef";
    const std::string text = written([&](FILE *fp) { write_digest_check(fp, 0x800, digest); });
    EXPECT_EQ(text, std::string("md5sum $isp_ram_addr 0x800 md5sum_value\n"
                                "if test \"$md5sum_value\" = ") + digest + " ; then\n"
                    "    echo md5sum: OK.\nelse\n    echo md5sum: Error!\n    exit -1\nfi\n\n");
    const std::vector<std::string> lines = split_lines(text);
    uint32_t length = 0;
    std::string expected;
    ASSERT_TRUE(read_digest_length(lines[0], &length));
    EXPECT_EQ(length, 0x800u);
    ASSERT_TRUE(read_digest_comparison(lines[1], &expected));
    EXPECT_EQ(expected, digest);

    // The reader looks past the length: a checksum stored in another variable is not this check.
    // The comparison is likewise refused when its " ; then" is missing.
    EXPECT_FALSE(read_digest_length("md5sum $isp_ram_addr 0x800 other_value", &length));
    EXPECT_FALSE(read_digest_comparison("if test \"$md5sum_value\" = abc", &expected));
}

// The total is a number and is written in hex, while the part sizes are a ready-made list that
// must pass through as text, commas included.
TEST(ScriptLines, SizeTotalAndPartSizesReadBack)
{
    const std::string text = written([](FILE *fp) {
        write_size_total(fp, 0x12345678);
        write_part_sizes_setting(fp, "0x10000,0x100000");
    });
    EXPECT_EQ(text, "setenv isp_size_total 0x12345678\nsetenv part_sizes 0x10000,0x100000\n");
    const std::vector<std::string> lines = split_lines(text);
    uint32_t total = 0;
    std::string part_sizes;
    ASSERT_TRUE(read_size_total(lines[0], &total));
    EXPECT_EQ(total, 0x12345678u);
    ASSERT_TRUE(read_part_sizes_setting(lines[1], &part_sizes));
    EXPECT_EQ(part_sizes, "0x10000,0x100000");
    EXPECT_FALSE(read_part_sizes_setting("setenv part_sizes", &part_sizes))
        << "the line that removes part_sizes sets none";
}

// Five one-line kinds are written in one go, so the index into lines below follows the order of
// the writer calls here.
TEST(ScriptLines, GuardAnnouncementsSanityCheckTftpAndKeyWordsReadBack)
{
    const std::string text = written([](FILE *fp) {
        write_layout_comparison(fp, "0x10000,0x100000");
        write_partition_announcement(fp, "verifying", "rootfs");
        write_sanity_check_command(fp, 0x20000, 0x1e00000);
        // The number becomes four upper-case hex digits in the file name: 0xa gives TFTP000A.BIN,
        // and the reader turns 000A back into 10.
        write_tftp_download(fp, 0xa);
        write_key_word(fp, 3, "0x0403ff01");
    });
    EXPECT_EQ(text, "if test \"$part_sizes\" = 0x10000,0x100000 ; then\n"
                    "echo verifying rootfs ...\n"
                    "ispkx sanity_check 0x20000 0x1e00000\n"
                    "tftpboot $isp_ram_addr $serverip:TFTP000A.BIN\n"
                    "mw.l ${isp_key_addr3} 0x0403ff01\n");
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), 5u);
    std::string word;
    ASSERT_TRUE(read_layout_comparison(lines[0], &word));
    EXPECT_EQ(word, "0x10000,0x100000");
    ASSERT_TRUE(read_partition_announcement(lines[1], "verifying", &word));
    EXPECT_EQ(word, "rootfs");
    // The verb is part of the match: a "verifying" line must not pass for a "programming" one,
    // even though the partition name could be read from it.
    EXPECT_FALSE(read_partition_announcement(lines[1], "programming", &word));
    uint32_t block = 0, total = 0, number = 0, value = 0;
    ASSERT_TRUE(read_sanity_check_command(lines[2], &block, &total));
    EXPECT_EQ(block, 0x20000u);
    EXPECT_EQ(total, 0x1e00000u);
    ASSERT_TRUE(read_tftp_download(lines[3], &number));
    EXPECT_EQ(number, 0xau);
    int group = -1;
    // The group is the digit in the variable's name, 3 in isp_key_addr3. Groups run from 0 to 3,
    // so isp_key_addr4 is refused below.
    ASSERT_TRUE(read_key_word(lines[4], &group, &value));
    EXPECT_EQ(group, 3);
    EXPECT_EQ(value, 0x0403ff01u);
    EXPECT_FALSE(read_key_word("mw.l ${isp_key_addr4} 0x1", &group, &value))
        << "the key has four words";
}

// info shows the scripts with the key's words hidden: every line that
// stores one, also where the reader would refuse it, and no other line.
TEST(ScriptLines, KeyWordsAreHiddenHoweverTheyAreWritten)
{
    // The third row has a group above 3 and a decimal value (67305985 is 0x04030201), and is
    // hidden all the same. The mask is a fixed 0x and eight stars, and indentation is kept. The
    // last two rows, a store to another address and a plain echo, must come back unchanged.
    const struct {
        const char *line;
        const char *shown;
    } cases[] = {
        {"mw.l ${isp_key_addr3} 0x0403ff01", "mw.l ${isp_key_addr3} 0x********"},
        {"    mw.l ${isp_key_addr0} 0xdeadbeef", "    mw.l ${isp_key_addr0} 0x********"},
        {"mw.l ${isp_key_addr7} 67305985", "mw.l ${isp_key_addr7} 0x********"},
        {"mw.l ${isp_ram_addr} 0x0403ff01", "mw.l ${isp_ram_addr} 0x0403ff01"},
        {"echo the key is stored", "echo the key is stored"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(hide_key_word(c.line), c.shown) << c.line;
}

}  // namespace
