// Every command of every script that isp writes fits the unit's boot
// loader, which takes at most 16 words a command (the command and 15
// arguments): a longer "echo" prints echo's usage there instead of its
// message, and sets $? to 1. Every line is one the loader takes whole: the
// stock loader's console buffer keeps 512 characters of a typed line, but a
// sourced script's lines do not pass through it (lines of 140000 characters
// ran whole there, the longest tried). The unit runs these scripts by
// "source" with the same shell (they need its if/elif), so a line is held
// to what a sourced line was seen to take. The eMMC script's "setenv
// partitions" line grows with the table (532 characters for 9 partitions):
// it must never be typed at the console.
#include "isp.h"
#include "tests/support/script_images.h"
#include "tests/support/test_support.h"
#include "tests/support/update_fixture.h"

#include <cstring>
#include <sstream>

#include <gtest/gtest-spi.h>

namespace {

constexpr size_t LOADER_MAX_WORDS = 16;
constexpr size_t LOADER_MAX_LINE = 140000;  // characters, the line end not counted

// The loader's keywords, which open or close a block and are no command's
// word.
bool is_keyword(const std::string &word)
{
    for (const char *keyword : {"if", "then", "elif", "else", "fi"})
        if (word == keyword)
            return true;
    return false;
}

// A script text cut into commands as the loader cuts it: words end at
// blanks outside quotes; a line end, ';', '&&' and '||' outside quotes end a
// command; a backslash keeps the next character (but inside '...').
std::vector<std::vector<std::string>> loader_commands(const std::string &text)
{
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> command;
    std::string word;
    bool in_word = false;
    char quote = 0;
    auto end_word = [&] {
        if (in_word && !(command.empty() && is_keyword(word)))
            command.push_back(word);
        word.clear();
        in_word = false;
    };
    auto end_command = [&] {
        end_word();
        if (!command.empty())
            commands.push_back(command);
        command.clear();
    };
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        const bool doubled = i + 1 < text.size() && text[i + 1] == c;
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && i + 1 < text.size())
                word += text[++i];
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            in_word = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            end_word();
        } else if (c == '\n' || c == ';') {
            end_command();
        } else if ((c == '&' || c == '|') && doubled) {
            end_command();
            i++;
        } else {
            word += c;
            in_word = true;
        }
    }
    end_command();
    return commands;
}

std::vector<size_t> word_counts(const std::string &text)
{
    std::vector<size_t> counts;
    for (const std::vector<std::string> &command : loader_commands(text))
        counts.push_back(command.size());
    return counts;
}

TEST(ScriptWordLimit, CommandsAreCutAsTheLoaderCutsThem)
{
    const struct {
        std::string text;
        std::vector<size_t> counts;
    } cases[] = {
        {"echo a  b\tc\n\n", {4}},
        {"if test \"$?\" != 0 ; then\n    echo x: Error!\n    exit -1\nfi\n", {4, 3, 2}},
        {"setenv partitions \"uuid_disk=${d};name=a,size=1MiB\"\n", {3}},
        {"setenv q 'a \"b c' \"\" x\\ y\n", {5}},
        {"mmc dev 0 && mmc rescan\ntest a = b || echo b;echo c\n", {3, 2, 4, 2, 2}},
        {"if test -z \"$x\" ; then setenv y yes ; else setenv y no ; fi\n", {3, 3, 3}},
        {"echo gpt write: Error! The partition table could not be written "
         "(is the image larger than the eMMC?)\n",
         {18}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(word_counts(c.text), c.counts) << c.text;
}

// The commands and lines of `text` (a script named `script`) longer than
// the loader takes.
void expect_within_the_loader_limits(const std::string &script, const std::string &text)
{
    EXPECT_FALSE(text.empty()) << script << ": no script text";
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); number++)
        EXPECT_LE(line.size(), LOADER_MAX_LINE)
            << script << ", line " << number << ": " << line.substr(0, 60) << "...";
    for (const std::vector<std::string> &command : loader_commands(text)) {
        if (command.size() <= LOADER_MAX_WORDS)
            continue;
        std::string shown;
        for (const std::string &word : command)
            shown += (shown.empty() ? "" : " ") + word;
        ADD_FAILURE() << script << ": " << command.size() << " words (at most "
                      << LOADER_MAX_WORDS << "): " << shown;
    }
}

TEST(ScriptWordLimit, LongerCommandsAndLinesAreReported)
{
    expect_within_the_loader_limits("fitting", "echo " + std::string(LOADER_MAX_LINE - 5, 'x') +
                                                   "\necho 1 2 3 4 5 6 7 8 9 a b c d e f\n");
    EXPECT_NONFATAL_FAILURE(expect_within_the_loader_limits(
                                "long", "echo a\necho " + std::string(LOADER_MAX_LINE - 4, 'x')),
                            "long, line 2");
    EXPECT_NONFATAL_FAILURE(
        expect_within_the_loader_limits("wordy", "echo 1 2 3 4 5 6 7 8 9 a b c d e f g\n"),
        "17 words");
}

struct partition_table_case {
    std::string name;
    std::vector<partition_spec> partitions;
    std::vector<std::string> updated;  // the partitions the update packages carry
};

void PrintTo(const partition_table_case &c, std::ostream *out)
{
    *out << c.name;
}

class ScriptWordLimitOfTables : public TempDirTest,
                                public ::testing::WithParamInterface<partition_table_case> {
protected:
    // The padded sizes of the updated partitions, as the image holds them.
    std::vector<uint32_t> updated_sizes(const std::string &image) const
    {
        std::vector<uint32_t> sizes;
        for (const std::string &name : GetParam().updated) {
            for (int i = 0; i < NUM_OF_PARTITION; i++) {
                const partition_info entry = table_entry(image, i);
                if (name == entry.file_name)
                    sizes.push_back(entry.image_size);
            }
        }
        return sizes;
    }

    // The init and main script of an update file made with `key_mode`.
    void check_update_file(const std::string &image, const std::string &key_mode,
                           const std::string &file)
    {
        std::vector<std::string> args = {"extract4update", key_mode, "ISPBOOOT.BIN", file};
        args.insert(args.end(), GetParam().updated.begin(), GetParam().updated.end());
        const run_result made = isp(args);
        ASSERT_EQ(made.status, 0) << made.out;
        update_file package;
        ASSERT_TRUE(read_update_file(path(file), updated_sizes(image), key_mode != "aes_none",
                                     default_script_key(), &package));
        expect_within_the_loader_limits(file + " init script", package.init.text);
        expect_within_the_loader_limits(file + " main script", package.main.text);
    }
};

TEST_P(ScriptWordLimitOfTables, EveryGeneratedScriptFits)
{
    const run_result packed = pack_example(dir, GetParam().partitions);
    ASSERT_EQ(packed.status, 0) << packed.out;
    const std::string image = read_file(path("ISPBOOOT.BIN"));
    expect_within_the_loader_limits("init ISP script", image_script(image, -1).text);
    expect_within_the_loader_limits("NAND script", image_script(image, 0).text);
    expect_within_the_loader_limits("eMMC script", image_script(image, 1).text);

    check_update_file(image, "aes_none", "PLAIN.BIN");
    check_update_file(image, "00112233445566778899aabbccddeeff", "ENCRYPTED.BIN");

    std::vector<std::string> args = {"extract4tftpupdate", "aes_none", "ISPBOOOT.BIN", "tftp"};
    args.insert(args.end(), GetParam().updated.begin(), GetParam().updated.end());
    const run_result made = isp(args);
    ASSERT_EQ(made.status, 0) << made.out;
    script_image tftp_main;
    ASSERT_TRUE(decode_script_image(read_file(path("tftp/TFTP0000.BIN")), &tftp_main));
    expect_within_the_loader_limits("TFTP main script", tftp_main.text);
}

const std::vector<partition_spec> boot_area = {
    {"xboot1", 3000, "64K"}, {"uboot1", 5000, "1M"}, {"uboot2", 5000, "1M"}};

std::vector<partition_spec> with_boot_area(std::vector<partition_spec> rest)
{
    rest.insert(rest.begin(), boot_area.begin(), boot_area.end());
    return rest;
}

// The boot area and one partition; every special partition the init script
// announces, a partition of two chunks and an empty one.
INSTANTIATE_TEST_SUITE_P(
    Tables, ScriptWordLimitOfTables,
    ::testing::Values(
        partition_table_case{"small", with_boot_area({{"kernel", 3000, "1M"}}), {"kernel"}},
        partition_table_case{"every_kind",
                             with_boot_area({{"runtime_cfg", 1500, "128K"},
                                             {"tcon", 2000, "64K"},
                                             {"isp_logo", 4000, "128K"},
                                             {"version_info", 20, "4K"},
                                             {"kernel", 0x200000 + 3000, "4M"},
                                             {"rootfs", 300000, "1M"},
                                             {"empty", 0, "1M"}}),
                             {"uboot2", "runtime_cfg", "kernel", "rootfs"}}),
    [](const ::testing::TestParamInfo<partition_table_case> &info) { return info.param.name; });

}  // namespace
