// The small things a new user trips on.
#include "isp.h"
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

namespace {

// Runs the sub-commands on a small packed image and checks the exit status, the wording and, where
// it matters, the bytes written. Several tests loop over a table of cases, and a case may reuse
// the folder of the one before, so leftovers that could affect the next result are removed at the
// start of a round. Encryption is checked by comparison: two packages made from the same image
// with the same key must agree in their data area, which is cut out behind the header.
class SmallThings : public TempDirTest {};

// The data area of an update file made from rootfs (5000 bytes, 0x1400
// padded): the same key gives the same encrypted bytes there.
std::string data_area(const std::string &update)
{
    // The header is left out because its filler is random in an encrypted package, so it differs
    // even under the same key. 0x1400 is 5120 bytes, the 5000 of rootfs plus 120 of padding.
    return update.substr(ISP_HEADER_SIZE, 0x1400);
}

// The field meant also picks the check: a name demands the full warning, nullptr demands that
// there is none.
struct mode_case {
    const char *mode;
    const char *meant;  // the mode name a warning names, or nullptr for none
};

// The near misses differ in case, in the separator, by a missing separator, by swapped letters or
// by one wrong letter. The rows with nullptr guard against false alarms: exact mode names, a key
// and ordinary pass phrases, one of them with a hyphen and digits.
const mode_case mode_cases[] = {
    {"aes-none", "aes_none"},     {"AES_NONE", "aes_none"},   {"Aes None", "aes_none"},
    {"aes_nnoe", "aes_none"},     {"aesnone", "aes_none"},    {"AES_RANDOM", "aes_random"},
    {"aes-random", "aes_random"}, {"aes_randon", "aes_random"},
    {"aes_none", nullptr},        {"aes_random", nullptr},    {"my pass phrase", nullptr},
    {"00112233445566778899aabbccddeeff", nullptr},          {"", nullptr},
    {"release-2024", nullptr},
};

TEST_F(SmallThings, AMistypedModeIsNamedInAWarning)
{
    pack_small_image(dir);
    for (const mode_case &c : mode_cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
        // A mistyped mode is only warned about: the package is still made and the status is 0 in
        // both kinds of row.
        run_result r = run_user(dir, {"extract4update", c.mode, "ISPBOOOT.BIN", "u.bin", "rootfs"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        if (c.meant)
            EXPECT_NE(r.err.find(std::string("Warning: the mode \"") + c.mode + "\" is not " +
                                 c.meant + ": it is taken as a pass phrase, and the package "
                                 "is encrypted with its MD5 digest as the key."),
                      std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err.find("Warning: the mode"), std::string::npos) << r.err;
    }
}

// An empty file_content or env_value means that the source is not set up at all, so each row
// provides just the one its mode names.
struct secret_case {
    const char *what;
    std::string mode;
    std::string file_content;    // written to "secret.txt" when not empty
    std::string env_value;       // set as ISP_TEST_SECRET when not empty
    std::string same_as;         // a mode on the command line giving the same key
};

// Has the form of a key, 32 lower-case hexadecimal digits. It must stay above secret_cases, which
// copies it: globals in one file are initialised in the order of their definitions.
const std::string key_text = "00112233445566778899aabbccddeeff";

// The three file rows for "my secret" end in LF, in nothing and in CR LF, yet must give one key:
// the line end is not part of the pass phrase.
const secret_case secret_cases[] = {
    {"a pass phrase in a file", "--pass-file=secret.txt", "my secret\n", "", "my secret"},
    {"a pass phrase in a file without a line end", "--pass-file=secret.txt", "my secret", "",
     "my secret"},
    {"a pass phrase in a file with a CR LF", "--pass-file=secret.txt", "my secret\r\n", "",
     "my secret"},
    {"a key in a file", "--pass-file=secret.txt", key_text + "\n", "", key_text},
    {"a pass phrase in a variable", "--pass-env=ISP_TEST_SECRET", "", "my secret",
     "my secret"},
    {"a key in a variable", "--pass-env=ISP_TEST_SECRET", "", key_text, key_text},
};

TEST_F(SmallThings, ThePassPhraseFromAFileOrAVariable)
{
    pack_small_image(dir);
    for (const secret_case &c : secret_cases) {
        SCOPED_TRACE(c.what);
        // Drops the file of the round before, so that a variable row can't succeed by reading it.
        // The result is ignored because the file may not be there.
        unlink(path("secret.txt").c_str());
        if (!c.file_content.empty())
            write_file(path("secret.txt"), c.file_content);
        // The list is never left empty: a row without a variable passes an unrelated one instead.
        std::vector<std::string> env;
        if (!c.env_value.empty())
            env.push_back("ISP_TEST_SECRET=" + c.env_value);
        else
            env.push_back("ISP_NOTHING=1");
        run_result r = run_user(dir, {"extract4update", c.mode, "ISPBOOOT.BIN", "a.bin", "rootfs"},
                                env);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The reference package: same image and partition, with the secret given directly as the
        // mode.
        run_result same = run_user(dir, {"extract4update", c.same_as, "ISPBOOOT.BIN", "b.bin",
                                         "rootfs"});
        ASSERT_EQ(same.status, 0);
        EXPECT_EQ(data_area(read_file(path("a.bin"))), data_area(read_file(path("b.bin"))));
        const std::string image = read_file(path("ISPBOOOT.BIN"));
        const partition_info rootfs = table_entry(image, 3);
        // Equality with the reference alone would also hold if both packages were plain, so the
        // data is compared with the unencrypted rootfs in the image too.
        EXPECT_NE(data_area(read_file(path("a.bin"))), image.substr(rootfs.image_offset, 0x1400))
            << "encrypted";
        EXPECT_EQ(r.out.find("my secret"), std::string::npos) << "the secret is never shown";
        EXPECT_EQ(r.err.find("my secret"), std::string::npos);
        // The --pass-file= and --pass-env= forms must not be taken for a mistyped mode name.
        EXPECT_EQ(r.err.find("Warning: the mode"), std::string::npos);
    }
}

struct missing_secret {
    const char *what;
    std::string mode;
    std::string file_content;
    const char *message;
};

// The "empty file" row holds a lone line end: the test writes the file only when the content is
// not empty, and the program must find nothing left once the line end is taken off. The messages
// for variables stop at the semicolon, since only a part is matched.
const missing_secret missing_secrets[] = {
    {"a file that does not exist", "--pass-file=nope.txt", "",
     "Error: the pass phrase file nope.txt can't be read: No such file or directory\n"},
    {"a folder", "--pass-file=a_folder", "",
     "Error: the pass phrase file a_folder can't be read: Is a directory\n"},
    {"an empty file", "--pass-file=secret.txt", "\n",
     "Error: the pass phrase file secret.txt is empty; it must hold a key of 32 lower-case "
     "hexadecimal digits or a pass phrase.\n"},
    {"a variable that is not set", "--pass-env=ISP_TEST_UNSET", "",
     "Error: the environment variable \"ISP_TEST_UNSET\" named by --pass-env= is not set;"},
    {"an empty variable", "--pass-env=ISP_TEST_EMPTY", "",
     "Error: the environment variable ISP_TEST_EMPTY named by --pass-env= is empty;"},
};

TEST_F(SmallThings, AMissingPassPhraseFileOrVariableIsRefused)
{
    pack_small_image(dir);
    // On Linux a folder can be opened for reading and fails at the read, which gives the error
    // text this row expects.
    ASSERT_EQ(mkdir(path("a_folder").c_str(), 0755), 0);
    for (const missing_secret &c : missing_secrets) {
        SCOPED_TRACE(c.what);
        unlink(path("secret.txt").c_str());
        if (!c.file_content.empty())
            write_file(path("secret.txt"), c.file_content);
        // "ISP_TEST_EMPTY=" sets a variable with no value, which is a different case from
        // ISP_TEST_UNSET, which the test does not set.
        run_result r = run_user(dir, {"extract4update", c.mode, "ISPBOOOT.BIN", "u.bin", "rootfs"},
                                {"ISP_TEST_EMPTY="});
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // The refusal must come before the output is created. No round removes u.bin, so one made
        // by an earlier row would fail the later ones too.
        EXPECT_FALSE(file_exists(path("u.bin")));
    }
}

TEST_F(SmallThings, SubCommandHelp)
{
    // Pairs of a sub-command and the rest of its usage line, which must match up to the line end.
    const char *const sub_commands[][2] = {
        {"pack_image", "OUTPUT XBOOT UBOOT [PARTITION_FILE PART_SIZE]..."},
        {"unpack_image", "IMAGE OUTPUT_FOLDER [--force]"},
        {"extract4update", "MODE IMAGE UPDATE_FILE [PARTITION]..."},
        {"extract4tftpupdate", "MODE IMAGE OUTPUT_FOLDER [PARTITION]..."},
        {"gen_files_for_boot_from_storage", "IMAGE OUTPUT_FOLDER"},
        {"info", "FILE [--json] [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | --emmc SIZE]"},
        {"verify", "FILE [--nand SIZE[,ERASE_BLOCK[,BAD_BLOCKS]] | --emmc SIZE]"},
    };
    for (const auto &c : sub_commands) {
        SCOPED_TRACE(c[0]);
        run_result r = run_user(dir, {c[0], "--help"});
        // The line feed put in front of the output lets the search insist on the start of a line
        // even when the usage is the very first one.
        EXPECT_EQ(r.status, 0) << r.out;
        // info and verify print no utility check before it.
        EXPECT_NE(("\n" + r.out).find("\nUsage: " + isp_under_test() + " " + c[0] + " " +
                                      c[1] + "\n"),
                  std::string::npos) << r.out;
        EXPECT_TRUE(list_folder(dir).empty()) << "no file is touched";
    }
    run_result pack = run_user(dir, {"pack_image", "--help"});
    EXPECT_NE(pack.out.find("optionally\nfollowed by K, M or G"), std::string::npos);
    run_result update = run_user(dir, {"extract4update", "--help"});
    EXPECT_NE(update.out.find("--pass-file=PATH"), std::string::npos);
    EXPECT_NE(update.out.find("--pass-env=NAME"), std::string::npos);
}

// A TFTP folder is never encrypted: its usage offers aes_none alone, and
// the pause after the warning for another mode is explained before it
// starts (strace shows the order of the write and the sleep, and skips
// the 5 seconds).
TEST_F(SmallThings, TheTftpModeIsAesNoneAndItsPauseIsExplainedFirst)
{
    pack_small_image(dir);
    run_result help = run_user(dir, {"extract4tftpupdate", "--help"});
    // Too few arguments, which brings up the usage text; it must agree with the --help text on the
    // mode.
    run_result usage = run_user(dir, {"extract4tftpupdate", "aes_none"});
    EXPECT_NE(help.out.find("\nMODE is aes_none: a TFTP update folder is never encrypted."),
              std::string::npos) << help.out;
    EXPECT_NE(usage.out.find("    encryption mode: aes_none; a TFTP folder is never "
                             "encrypted"),
              std::string::npos) << usage.out;
    for (const run_result &r : {help, usage})
        EXPECT_EQ(r.out.find("the key or pass phrase is the content"), std::string::npos)
            << r.out;
    EXPECT_EQ(usage.out.find("--pass-file=PATH or"), std::string::npos) << usage.out;

    const std::string log_path = path("strace.log");
    // The option -s 512 matters: strace cuts strings at 32 characters by default, which would lose
    // the words looked for below. Both sleep calls are traced because the C library may use
    // either, and the injected result 0 makes them return without sleeping. The option -f follows
    // child processes.
    const run_result r = run_program(
        dir, "/usr/bin/strace",
        {"-f", "-qq", "-s", "512", "-o", log_path, "-e", "trace=write,nanosleep,clock_nanosleep",
         "-e", "inject=nanosleep,clock_nanosleep:retval=0", isp_under_test(),
         "extract4tftpupdate", "aes_random", "ISPBOOOT.BIN", "tftp", "rootfs"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("forced to aes_none\n\nA TFTP update folder is never encrypted: its "
                         "files are written plain. Waiting 5 seconds so that this is seen "
                         "(Ctrl-C stops here; the mode aes_none goes on at once).\n"),
              std::string::npos) << r.out;
    const std::string log = read_file(log_path);
    const size_t explained = log.find("Waiting 5 seconds");
    const size_t paused = log.find("tv_sec=5");
    // Checked first because npos is the largest size_t, so a missing pause would let the
    // comparison below pass. A missing explanation needs no such check: its npos makes that
    // comparison fail.
    ASSERT_NE(paused, std::string::npos) << log;
    EXPECT_LT(explained, paused) << log;
}

TEST_F(SmallThings, InfoJsonBeforeOrAfterTheFile)
{
    pack_small_image(dir);
    run_result after = run_user(dir, {"info", "ISPBOOOT.BIN", "--json"});
    run_result before = run_user(dir, {"info", "--json", "ISPBOOOT.BIN"});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(before.status, 0) << before.out;
    // Nothing may come before the opening brace, or a JSON parser would reject the output.
    EXPECT_EQ(before.out.substr(0, 2), "{\n") << "the document alone";
    EXPECT_EQ(before.out, after.out);
}

TEST_F(SmallThings, VerifySaysTheFirstMiBIsNotChecked)
{
    pack_small_image(dir);
    run_result r = run_user(dir, {"verify", "ISPBOOOT.BIN"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The two areas are 64 KiB and 960 KiB, together the first MiB. The text runs on into the
    // result line, so the note must stand directly before it.
    EXPECT_NE(r.out.find("\nnote: the first MiB (the xboot area 0x0-0xffff and the uboot "
                         "area 0x10000-0xfffff) carries no digest in the image and is not "
                         "checked\n\nISPBOOOT.BIN: all "),
              std::string::npos) << r.out;
}

TEST_F(SmallThings, NoNanInThePackSummary)
{
    // In each case the sizes add up to 0, so a share worked out as a part of the total would be
    // 0/0, which is NaN in floating point.
    const std::vector<std::string> partitions[] = {
        {},                    // no partitions at all
        {"empty", "0"},        // one missing file of size 0
        {"empty", "0", "e2", "0", "e3", "0", "e4", "0"},
    };
    for (const std::vector<std::string> &extra : partitions) {
        // The number of extra arguments, 0, 2 or 8, tells the cases apart in a failure.
        SCOPED_TRACE(extra.size());
        // A run makes missing partition files, so the folder is emptied to have "empty" missing
        // again in the next round.
        ASSERT_EQ(system(("rm -rf '" + dir + "'/*").c_str()), 0);
        make_pack_inputs(dir);
        std::vector<std::string> args = {"pack_image", "out.bin", "xboot", "uboot"};
        args.insert(args.end(), extra.begin(), extra.end());
        run_result r = run_user(dir, args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Size to be programmed: 0.00 MB. (0.00% of (size required for "
                             "NAND/eMMC))\n"),
                  std::string::npos) << r.out;
    }
}

}  // namespace
