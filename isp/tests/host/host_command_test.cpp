/*
 * Checks how shell commands are built from a format and file names, then runs such commands for
 * real. The first tests look only at the text: quoting, numbers and length limits. The HostRun
 * tests pass the same quoting cases through a shell in a temporary folder and look at the files,
 * exit status and output that result.
 */
#include "host/host_command.h"
#include "tests/support/test_support.h"

#include <cstring>

namespace {

struct quoting_case {
    const char *name;
    const char *quoted;
};

// A single quote can't stand inside single quotes, so it closes them, adds an escaped quote and
// opens them again. A leading dash gets "./" so that a utility does not read the name as options,
// and an empty name still makes a word.
const quoting_case quoting_cases[] = {
    {"plain.bin", "'plain.bin'"},
    {"with space", "'with space'"},
    {"it's", "'it'\\''s'"},
    {"$(touch pwned)", "'$(touch pwned)'"},
    {"`touch pwned`", "'`touch pwned`'"},
    {"a;touch pwned", "'a;touch pwned'"},
    {"a&b", "'a&b'"},
    {"*", "'*'"},
    {"-rf", "'./-rf'"},
    {"", "''"},
};

TEST(HostFormat, QuotesEveryFileName)
{
    for (const quoting_case &c : quoting_cases) {
        char cmd[SIZE_SHELL_COMMAND];
        host_format(cmd, "cat %s > %s", c.name, "out");
        EXPECT_EQ(std::string(cmd), std::string("cat ") + c.quoted + " > 'out'")
            << c.name;
        char quoted[64];
        ASSERT_TRUE(host_quote(c.name, quoted, sizeof quoted));
        EXPECT_STREQ(quoted, c.quoted);
    }
}

TEST(HostFormat, NumbersAndFixedTextAreNotQuoted)
{
    char cmd[SIZE_SHELL_COMMAND];
    host_format(cmd, "dd if=%s bs=1024 skip=%u count=%u 0x%x %d %08x%%" HOST_QUIET,
                "in", 3u, 4096u, 0xabcu, -1, 0x1fu);
    EXPECT_STREQ(cmd, "dd if='in' bs=1024 skip=3 count=4096 0xabc -1 0000001f%"
                      " 1> /dev/null 2>&1 ");
}

TEST(HostFormat, TooLongCommandEndsTheRun)
{
    // The name alone is as long as the buffer, so "rm " and the quotes push it over. Cutting it
    // short could name another file.
    std::string long_name(SIZE_SHELL_COMMAND, 'a');
    char cmd[SIZE_SHELL_COMMAND];
    EXPECT_ISP_FAILS(host_format(cmd, "rm %s", long_name.c_str()),
                     "shell command longer than 1023 bytes");
}

TEST(HostQuote, RefusesWhatDoesNotFit)
{
    char out[8];
    EXPECT_TRUE(host_quote("abcde", out, sizeof out));  // 'abcde' + zero
    // Six letters, two quotes and the zero need 9 bytes.
    EXPECT_FALSE(host_quote("abcdef", out, sizeof out));
}

// In the run's private folder, which only its owner may enter.
TEST(TempName, ProcessIdAsEightHexDigits)
{
    char name[SIZE_TEMP_NAME];
    temp_name(name, sizeof name, "tmp_md5sum");
    char expected[SIZE_TEMP_NAME];
    // Process id 4660, for example, ends the name in 00001234.
    snprintf(expected, sizeof expected, "%s/tmp_md5sum%08x", temp_folder(),
             (unsigned)getpid());
    EXPECT_STREQ(name, expected);
    struct stat st;
    ASSERT_EQ(stat(temp_folder(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

class HostRun : public InTempDirTest {};

// The shell receives each hostile name as data: the file of exactly that
// name is made, and no command hidden in a name runs.
TEST_F(HostRun, HostileNamesReachTheUtilityUnchanged)
{
    for (const quoting_case &c : quoting_cases) {
        // touch can't make a file with an empty name.
        if (c.name[0] == '\0')
            continue;
        EXPECT_EQ(host_run("touch %s", c.name), 0) << c.name;
        EXPECT_TRUE(file_exists(path(c.name))) << c.name;
    }
    EXPECT_FALSE(file_exists(path("pwned")));
    // One entry for each name but the empty one; a name split into words would leave extra files.
    EXPECT_EQ(list_folder(dir).size(), std::size(quoting_cases) - 1);
}

TEST_F(HostRun, ReturnsTheExitStatus)
{
    // The plain exit code is expected, not the raw wait status, which would be 768.
    EXPECT_EQ(host_run("exit 3"), 3);
    EXPECT_EQ(host_run("test -e %s", "missing"), 1);
}

TEST_F(HostRun, PopenReadsTheOutput)
{
    // The doubled percent sign leaves %s for the shell's printf. Unquoted, "a b" would be two
    // arguments and print as "ab".
    FILE *fp = host_popen("printf '%%s' %s", "a b");
    ASSERT_NE(fp, nullptr);
    char text[16] = "";
    ASSERT_NE(fgets(text, sizeof text, fp), nullptr);
    pclose(fp);
    EXPECT_STREQ(text, "a b");
}

TEST_F(HostRun, ShownCommandPrintsNamesAsGiven)
{
    testing::internal::CaptureStdout();
    int status = host_run_shown("\n", "\n", "mkdir -p %s", "new dir");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    // The shown text has no quotes, yet the command that ran had them, or "new" and "dir" would be
    // two folders.
    EXPECT_EQ(out, "\nmkdir -p new dir\n");
    EXPECT_TRUE(file_exists(path("new dir")));
}

}  // namespace
