// The progress line: shown on standard error when that is a terminal (here
// a pseudo-terminal made by script), never otherwise.
#include "tests/support/test_support.h"

#include <regex>

namespace {

const std::vector<partition_spec> partitions = {
    {"a", 10, "0x1000"}, {"b", 10, "0x1000"}, {"c", 10, "0x1000"},
    {"kernel", 3 << 20, "0x400000"}, {"rootfs", 5 << 20, "0x800000"},
};

// Unused places in a row are null, which ends its command line. The last string may hold several
// words, since a shell splits it.
const char *const sub_commands[][6] = {
    {"pack_image", "ISPBOOOT.BIN", "xboot", "uboot", "a 0x1000 b 0x1000 c 0x1000 "
                                                     "kernel 0x400000 rootfs 0x800000"},
    {"unpack_image", "ISPBOOOT.BIN", "out"},
    {"gen_files_for_boot_from_storage", "ISPBOOOT.BIN", "sd"},
    {"extract4update", "aes_none", "ISPBOOOT.BIN", "plain.bin", "kernel rootfs"},
    {"extract4update", "aes_random", "ISPBOOOT.BIN", "encrypted.bin", "kernel rootfs"},
    {"extract4tftpupdate", "aes_none", "ISPBOOOT.BIN", "tftp", "kernel rootfs"},
};

// Joins the words with spaces and no quoting, so "kernel rootfs" reaches the program as two
// arguments.
std::string command_line(const char *const words[6])
{
    std::string line = ISP_EXECUTABLE;
    for (int i = 0; i < 6 && words[i]; i++)
        line += std::string(" ") + words[i];
    return line;
}

class Progress : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(pack_example(dir, partitions).status, 0);
    }
};

TEST_F(Progress, OneLineOnATerminalClearedAtTheEnd)
{
    // Matches, for example, "1.5 MiB of 8.0 MiB, 3.0 MiB/s, 0:02 left" between a carriage return
    // and the code that clears the rest of the line.
    const std::regex line("\r([0-9.]+ [KMG]?i?B) of ([0-9.]+ [KMG]?i?B), [0-9.]+ [KMG]?i?B/s, "
                          "([0-9]+:[0-9]{2}|--:--) left\x1b\\[K");
    for (const auto &words : sub_commands) {
        SCOPED_TRACE(words[0]);
        // With -e, script returns the command's own exit status, so a failed run is noticed.
        const run_result r = run_program(dir, "/usr/bin/script", {"-qec", command_line(words), "/dev/null"});
        EXPECT_EQ(r.status, 0) << r.out;
        std::smatch found;
        ASSERT_TRUE(std::regex_search(r.out, found, line)) << r.out;
        // The last line drawn is taken away again.
        const size_t last = r.out.rfind(" left\x1b[K");
        // " left" and the clearing code take 8 bytes; the 4 after them must return to the line's
        // start and clear it.
        EXPECT_EQ(r.out.substr(last + 8, 4), "\r\x1b[K") << r.out.substr(last, 40);
    }
}

TEST_F(Progress, NothingWhenStandardErrorIsNoTerminal)
{
    for (const auto &words : sub_commands) {
        SCOPED_TRACE(words[0]);
        const run_result r = run_program(dir, "/bin/sh", {"-c", command_line(words)});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.err, "");
        // The line must not have moved to standard output either.
        EXPECT_EQ(r.out.find(" left"), std::string::npos);
    }
}

}  // namespace
