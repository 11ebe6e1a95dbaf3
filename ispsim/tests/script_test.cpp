// Scripts of our own, run as the init script of an update file: the
// interpreter and each command family, and what the model refuses.
#include "ispsim_fixture.h"

namespace {

class ScriptTest : public IspsimTest {
protected:
    ScriptTest() { command_errors_expected = true; }

    // A legacy script image of `text` made by the host's mkimage.
    std::string script_image(const std::string &text, const std::string &name)
    {
        write_file(path("script.txt"), text);
        const run_result made =
            run_program(dir, "/usr/bin/mkimage",
                        {"-A", "arm", "-O", "linux", "-T", "script", "-C", "none", "-a", "0", "-e",
                         "0", "-n", name, "-d", path("script.txt"), path("script.img")});
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        return read_file(path("script.img"));
    }

    // Runs `text` on the unit as the init script of the update file
    // "T.BIN" (a 16 KiB header) in the FAT storage; `options` are added to
    // the update command.
    run_result run_script(const std::string &text, const std::vector<std::string> &options = {})
    {
        std::string header = "Vantor_ISP_image";
        header.resize(32, '\0');
        header += script_image(text, "test script");
        header.resize(0x4000, '\0');
        write_file(fat + "/T.BIN", header);
        std::vector<std::string> args = {"update", "--storage", fat, "--file", "T.BIN"};
        args.insert(args.end(), options.begin(), options.end());
        return on_unit("unit", args);
    }

    // Runs a script that saves the environment at its end; returns it.
    std::map<std::string, std::string> env_after(const std::string &text)
    {
        const run_result run =
            run_script(text + "env save\nsetenv isp_all_or_update_done 0x01\n");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        return saved_env("unit");
    }
};

const std::vector<std::string> nand_unit = {"--medium", "nand", "--nand-size", "0x1000000",
                                            "--bad-blocks", "3"};

TEST_F(ScriptTest, VariablesConditionsAndStatus)
{
    init_unit("unit", nand_unit);
    std::map<std::string, std::string> env = env_after(
        "setexpr a 0x10 + 0x20\n"
        "setexpr b ${a} - 1\n"
        "setenv c 0x${a}\n"
        "test x = y\n"
        "setenv st $?\n"
        "test x = y && setenv skipped yes\n"
        "test x = x && setenv chained yes\n"
        "test x = y || setenv alternative yes\n"
        "if test \"$a\" = 31 ; then\n"
        "    setenv branch one\n"
        "elif test \"$a\" = 30 ; then\n"
        "    setenv branch two\n"
        "else\n"
        "    setenv branch three\n"
        "fi\n"
        "if test -z \"$nothing\" ; then setenv empty_test yes ; fi\n"
        "setenv quoted \"two  words;x\"\n"
        "setenv gone something\n"
        "setenv gone\n"
        "setexpr wrapped 0x0 - 0x1\n");
    EXPECT_EQ(env["a"], "30");
    EXPECT_EQ(env["b"], "2f");
    EXPECT_EQ(env["c"], "0x30");
    EXPECT_EQ(env["st"], "1");
    EXPECT_EQ(env.count("skipped"), 0u);
    EXPECT_EQ(env["chained"], "yes");
    EXPECT_EQ(env["alternative"], "yes");
    EXPECT_EQ(env["branch"], "two");
    EXPECT_EQ(env["empty_test"], "yes");
    EXPECT_EQ(env["quoted"], "two  words;x");
    EXPECT_EQ(env.count("gone"), 0u);
    EXPECT_EQ(env["wrapped"], "ffffffff") << "the unit's numbers are 32-bit";
    EXPECT_EQ(env.count("isp_all_or_update_done"), 0u) << "set after the save";
}

TEST_F(ScriptTest, MemoryDigestAndCipher)
{
    init_unit("unit", nand_unit);
    // The AES-128 example of FIPS-197: one block, so CBC with a zero IV.
    std::map<std::string, std::string> env = env_after(
        "mw.b $isp_ram_addr 0x61 3\n"
        "md5sum $isp_ram_addr 3 abc\n"
        "mw.l ${isp_key_addr0} 0x03020100\n"
        "mw.l ${isp_key_addr1} 0x07060504\n"
        "mw.l ${isp_key_addr2} 0x0b0a0908\n"
        "mw.l ${isp_key_addr3} 0x0f0e0d0c\n"
        "mw.l 0x1000100 0xd8e0c469\n"
        "mw.l 0x1000104 0x30047b6a\n"
        "mw.l 0x1000108 0x80b7cdd8\n"
        "mw.l 0x100010c 0x5ac5b470\n"
        "aes dec $isp_key_addr0 0x1000100 0x1000200 0x10\n"
        "md5sum 0x1000200 0x10 plain\n");
    EXPECT_EQ(env["abc"], md5_of("aaa"));
    EXPECT_EQ(env["plain"], md5_of(bytes_of_hex("00112233445566778899aabbccddeeff")));
}

TEST_F(ScriptTest, NandCommands)
{
    init_unit("unit", nand_unit);  // erase block 0x20000, block 3 bad
    std::map<std::string, std::string> env = env_after(
        "nand info\n"
        "setenv erasesize ${nand_erasesize}\n"
        "nand erase.chip\n"
        "mtdparts default\n"
        "mtdparts add nand0 0x10000@0x0 small\n"
        "setenv unaligned $?\n"
        "mtdparts add nand0 0x40000@0x20000 first\n"
        "mtdparts add nand0 0x20000@0x40000 overlapping\n"
        "setenv overlap $?\n"
        "ispkx find_area 0x60000 0x20000\n"
        "setenv area ${isp_find_area_start}:${isp_find_area_new_size}:${isp_find_area_end}\n"
        "ispkx sanity_check 0x1000 0x1000000\n"
        "setenv too_big $?\n"
        "ispkx sanity_check 0x1000 0x100000\n"
        "setenv fits $?\n"
        "mw.b $isp_ram_addr 0x0f 0x800\n"
        "nand write $isp_ram_addr 0x40000 0x800\n"
        "mw.b $isp_ram_addr 0xf0 0x800\n"
        "nand write $isp_ram_addr 0x40000 0x800\n"
        "nand read $isp_ram_addr 0x40000 0x800\n"
        "md5sum $isp_ram_addr 0x800 unerased\n"
        "nand write $isp_ram_addr 0x50000 0x30000\n"
        "setenv write_next ${isp_addr_nand_write_next}\n"
        "nand write $isp_ram_addr first 0x40800\n"
        "setenv past_partition $?\n");
    EXPECT_EQ(env["erasesize"], "20000");
    EXPECT_EQ(env["unaligned"], "1") << "partitions are whole erase blocks";
    EXPECT_EQ(env["overlap"], "1");
    EXPECT_EQ(env["mtdparts"], "mtdparts=kxnand:0x40000@0x20000(first)");
    EXPECT_EQ(env["area"], "80000:20000:a0000") << "the area starts after bad block 3";
    EXPECT_EQ(env["too_big"], "1");
    EXPECT_EQ(env["fits"], "0");
    EXPECT_EQ(env["unerased"], md5_of(std::string(0x800, '\0')))
        << "programming can only clear bits";
    EXPECT_EQ(env["write_next"], "a0000") << "0x30000 bytes from 0x50000 skip bad block 3";
    EXPECT_EQ(env["past_partition"], "1") << "partition first holds 0x40000 bytes";
}

TEST_F(ScriptTest, EmmcCommands)
{
    init_unit("unit", {"--medium", "emmc", "--emmc-size", "0x1000000"});
    std::map<std::string, std::string> env = env_after(
        "mmc dev 0\n"
        "uuid disk\n"
        "uuid p1\n"
        "uuid p2\n"
        "setenv partitions \"uuid_disk=${disk};name=alpha,size=1MiB,uuid=${p1};"
        "name=beta,size=-,uuid=${p2}\"\n"
        "gpt write mmc 0 $partitions\n"
        "ispkx set_emmc_blk beta 0x10\n"
        "setenv beta_blk ${isp_emmc_blk}\n"
        "ispkx set_emmc_blk gamma 0\n"
        "setenv missing $?\n"
        "mw.b $isp_ram_addr 0x11 0x400\n"
        "mmc partconf 0 0 7 1\n"
        "mmc write $isp_ram_addr 0 2\n"
        "mmc partconf 0 0 0 0\n"
        "mw.b $isp_ram_addr 0x22 0x400\n"
        "ispkx set_emmc_blk alpha 0\n"
        "mmc write $isp_ram_addr $isp_emmc_blk 2\n"
        "mmc partconf 0 0 7 1\n"
        "mmc read $isp_ram_addr 0 2\n"
        "md5sum $isp_ram_addr 0x400 boot_digest\n"
        "mmc partconf 0 0 0 0\n"
        "gpt write mmc 0 \"uuid_disk=${disk};name=x,size=0MiB,uuid=${p1};name=y,size=-,uuid=${p2}\"\n"
        "setenv empty_partition $?\n"
        "mmc write $isp_ram_addr 0x7fff 2\n"
        "setenv beyond $?\n"
        "ispkx set_emmc_part_info\n");
    EXPECT_EQ(env["beta_blk"], "1010") << "beta starts at 2 MiB (block 0x1000)";
    EXPECT_EQ(env["missing"], "1");
    EXPECT_EQ(env["boot_digest"], md5_of(std::string(0x400, '\x11')))
        << "partconf 0 0 7 1 reaches boot partition 1";
    EXPECT_EQ(env["empty_partition"], "1");
    EXPECT_EQ(env["beyond"], "1");
    EXPECT_EQ(env["blkdevparts"].rfind("mmcblk0:0x100000@0x100000(alpha),0x", 0), 0u)
        << env["blkdevparts"];
    EXPECT_EQ(read_partition("unit", "alpha").substr(0, 0x400), std::string(0x400, '\x22'));
    EXPECT_EQ(read_partition("unit", "boot1").substr(0, 0x400), std::string(0x400, '\x11'));
}

// A run that ends while the eMMC is switched to a boot partition says so:
// the prompt after it would write there.
TEST_F(ScriptTest, RunThatLeavesTheEmmcOnABootPartitionSaysSo)
{
    init_unit("unit", {"--medium", "emmc", "--emmc-size", "0x1000000"});
    const struct {
        std::string script, reported;
    } cases[] = {
        {"mmc partconf 0 0 7 1\nexit -1\n", "boot partition 1"},
        {"mmc dev 0 2\nexit -1\n", "boot partition 2"},
        {"mmc partconf 0 0 7 1\nmmc partconf 0 0 0 0\nexit -1\n", ""},
        {"mmc partconf 0 0 7 1\nsetenv isp_all_or_update_done 0x01\n", "boot partition 1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.script);
        const run_result run = run_script(c.script);
        const size_t said = run.out.find("ispsim: the run left the eMMC switched to ");
        if (c.reported.empty()) {
            EXPECT_EQ(said, std::string::npos) << run.out;
        } else {
            EXPECT_NE(run.out.find("ispsim: the run left the eMMC switched to " + c.reported +
                                   ", not the user area\n"),
                      std::string::npos)
                << run.out;
        }
    }
}

// --fail-env-save N: that save fails with $? 1 and writes nothing; the
// saves before and after it work.
TEST_F(ScriptTest, InjectedEnvSaveFailureKeepsWhatTheAreaHeld)
{
    init_unit("unit", nand_unit);
    const run_result run = run_script("setenv a one\n"
                                      "env save\n"
                                      "echo first save: $?\n"
                                      "setenv a two\n"
                                      "env save\n"
                                      "echo second save: $?\n"
                                      "setenv isp_all_or_update_done 0x01\n",
                                      {"--fail-env-save", "2"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("first save: 0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ERROR: the environment area is worn"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("second save: 1\n"), std::string::npos) << run.out;
    EXPECT_EQ(saved_env("unit")["a"], "one");

    const run_result third = run_script("env save\nenv save\nsetenv a three\nenv save\n"
                                        "setenv isp_all_or_update_done 0x01\n",
                                        {"--fail-env-save", "2"});
    EXPECT_EQ(third.status, 0) << third.out << third.err;
    EXPECT_EQ(saved_env("unit")["a"], "three") << "the save after the failed one works";

    const run_result zero = run_script("echo never\n", {"--fail-env-save", "0"});
    EXPECT_EQ(zero.status, 2);
    EXPECT_NE(zero.err.find("--fail-env-save counts the run's env saves from 1"),
              std::string::npos) << zero.err;
}

TEST_F(ScriptTest, GptOfMorePartitionsThanItsTableHoldsFails)
{
    init_unit("unit", {"--medium", "emmc", "--emmc-size", "0x1000000"});
    // 128 partitions fill the GPT's entry table; one more is refused
    // before anything is written.
    auto request = [](int count) {
        std::string partitions = "uuid_disk=${disk}";
        for (int i = 0; i < count; i++)
            partitions += ";name=p" + std::to_string(i) + ",size=512,uuid=${p1}";
        return "setenv partitions \"" + partitions + "\"\n";
    };
    write_file(fat + "/many.img",
               script_image("uuid disk\nuuid p1\n" + request(128) +
                                "gpt write mmc 0 $partitions\nsetenv full $?\n" + request(129) +
                                "gpt write mmc 0 $partitions\nsetenv one_more $?\n",
                            "many partitions"));
    std::map<std::string, std::string> env =
        env_after("fatload usb 0 $isp_ram_addr /many.img\nsource $isp_ram_addr\n");
    EXPECT_EQ(env["full"], "0");
    EXPECT_EQ(env["one_more"], "1");
    const run_result listed = run_program(dir, "/usr/sbin/sfdisk", {"--dump", path("unit/emmc_user.bin")});
    EXPECT_NE(listed.out.find("name=\"p127\""), std::string::npos) << listed.out << listed.err;
    EXPECT_EQ(listed.out.find("name=\"p128\""), std::string::npos) << listed.out;
}

TEST_F(ScriptTest, ProgressCountsAgainstAnyAnnouncedTotal)
{
    init_unit("unit", nand_unit);
    // Twice this total wraps to zero in 64 bits.
    const run_result run = run_script("setenv isp_size_total 0x8000000000000000\n"
                                      "ispkx progress 0x1 0\n"
                                      "setenv isp_size_total 0x10\n"
                                      "ispkx progress 0x10 0x10\n"
                                      "setenv isp_all_or_update_done 0x01\n");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("progress: 100%"), std::string::npos) << run.out;
}

std::string repeated(const std::string &text, int times)
{
    std::string all;
    for (int i = 0; i < times; i++)
        all += text;
    return all;
}

struct refusal_case {
    std::string name;
    std::string script;
    int status;
    std::string where;    // expected in the message on standard error
    std::string message;  // likewise
};

// gtest shows a case by its name, not as the bytes of the record.
void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.name; }

class ScriptRefusals : public ScriptTest, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(ScriptRefusals, EndWithTheirStatusAndNameTheLine)
{
    init_unit("unit", nand_unit);
    write_file(fat + "/inner.img", script_image("echo inside\nbogus command\n", "inner script"));
    std::string damaged = script_image("echo inside\n", "damaged script");
    damaged[damaged.size() - 2] ^= 1;
    write_file(fat + "/damaged.img", damaged);
    // A million nested ifs: far more than the stack holds when each is a
    // level of recursion.
    write_file(fat + "/deep.img", script_image(repeated("if ", 1000000), "deep script"));

    const std::map<std::string, std::string> before = unit_digests("unit");
    const run_result run = run_script(GetParam().script);
    EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
    EXPECT_NE(run.err.find(GetParam().where), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("after"), std::string::npos) << "nothing runs after the stop";
    EXPECT_EQ(unit_digests("unit"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptRefusals,
    ::testing::Values(
        refusal_case{"unknown_command", "echo a\n\nfrobnicate 1\necho after\n", 2,
                     "test script, line 3", "unknown command \"frobnicate\""},
        refusal_case{"unknown_sub_command", "nand scrub.chip\necho after\n", 2, "line 1",
                     "unknown sub-command"},
        refusal_case{"if_without_fi", "echo before\nif test a = a ; then\n    echo after\n", 2,
                     "test script, line 4", "missing 'fi'"},
        refusal_case{"stray_fi", "echo before\nfi\necho after\n", 2, "line 2", "unexpected 'fi'"},
        refusal_case{"then_without_condition", "if then echo after ; fi\n", 2, "line 1",
                     "'then' without a condition"},
        refusal_case{"lone_ampersand", "echo a & echo after\n", 2, "line 1", "a lone '&'"},
        refusal_case{"wrong_argument_count", "echo a\nmd5sum 0x1000000\necho after\n", 2,
                     "line 2", "wrong number of arguments"},
        refusal_case{"outside_ram", "mw.b 0x100 0xff 0x10\necho after\n", 2, "line 1",
                     "outside the modelled RAM"},
        refusal_case{"past_ram_end", "md5sum 0x2fffff0 0x20 v\necho after\n", 2, "line 1",
                     "outside the modelled RAM"},
        refusal_case{"not_a_number", "mw.b 0x${nothing} 0xff 1\necho after\n", 2, "line 1",
                     "not a hexadecimal number"},
        refusal_case{"missing_file", "fatload usb 0 $isp_ram_addr /nothing.bin\necho after\n", 2,
                     "line 1", "not found"},
        refusal_case{"read_past_end", "fatload usb 0 $isp_ram_addr /T.BIN 0x100 0x3f80\necho after\n",
                     2, "line 1", "runs past the end"},
        refusal_case{"path_leaving_storage", "fatload usb 0 $isp_ram_addr /../x\necho after\n", 2,
                     "line 1", "leaves the storage"},
        refusal_case{"other_interface", "fatload mmc 0 $isp_ram_addr /T.BIN\necho after\n", 2,
                     "line 1", "no FAT storage on interface \"mmc\""},
        refusal_case{"damaged_script_image",
                     "fatload usb 0 $isp_ram_addr /damaged.img\nsource $isp_ram_addr\necho after\n",
                     2, "line 2", "bad data checksum"},
        refusal_case{"fault_in_sourced_script",
                     "fatload usb 0 $isp_ram_addr /inner.img\nsource $isp_ram_addr\necho after\n",
                     2, "inner script, line 2", "unknown command \"bogus\""},
        refusal_case{"deeply_nested_ifs",
                     "fatload usb 0 $isp_ram_addr /deep.img\nsource $isp_ram_addr\necho after\n",
                     2, "deep script, line 1", "if blocks nested more than 100 deep"},
        refusal_case{"script_sourcing_itself", "echo again\nsource $isp_ram_addr\necho after\n",
                     2, "test script, line 2", "scripts sourced more than 16 deep"},
        refusal_case{"variable_doubled_without_end",
                     "setenv a 0123456789abcdef\n" + repeated("setenv a ${a}${a}\n", 24) +
                         "echo after\n",
                     2, "test script, line 18", "a word expands to more than 0x100000 bytes"},
        refusal_case{"emmc_command_on_nand", "mmc dev 0\necho after\n", 2, "line 1",
                     "no eMMC"},
        refusal_case{"exit", "echo a\nexit -1\necho after\n", 1, "test script, line 2",
                     "exit -1"},
        refusal_case{"no_end", "echo a\n", 1, "", "without isp_all_or_update_done=0x01"}),
    [](const ::testing::TestParamInfo<refusal_case> &info) { return info.param.name; });

}  // namespace

// What the unit's loader does with a script, as the stock loader showed it
// (tests/stock_agreement has the comparison itself): the lines a script
// prints, and the run's status (2 where the model refuses).
struct shell_case {
    std::string name;
    std::string script;
    std::string printed;  // everything the script prints, exactly
    int status;
};

void PrintTo(const shell_case &c, std::ostream *os) { *os << c.name; }

class StockShell : public ScriptTest, public ::testing::WithParamInterface<shell_case> {};

TEST_P(StockShell, PrintsWhatTheUnitsLoaderPrints)
{
    init_unit("unit", nand_unit);
    write_file(fat + "/two_lines.img", script_image("echo inner\ntest a = b\n", "two lines"));
    write_file(fat + "/one_line.img", script_image("echo inner; test a = b\n", "one line"));
    const run_result run =
        run_script("echo @<\n" + GetParam().script + "\nsetenv isp_all_or_update_done 0x01\n");
    EXPECT_EQ(run.status, GetParam().status) << run.out << run.err;
    const size_t begin = run.out.find("@<\n");
    ASSERT_NE(begin, std::string::npos) << run.out;
    std::string printed = run.out.substr(begin + 3);
    printed = printed.substr(0, printed.find("ispsim: "));
    // The sourced scripts' own announcement is the model's, not the script's.
    const size_t announced = printed.find("## Executing script at ");
    if (announced != std::string::npos)
        printed.erase(announced, printed.find('\n', announced) + 1 - announced);
    EXPECT_EQ(printed, GetParam().printed);
}

const std::string echo_usage = "echo - echo args to console\n\nUsage:\necho [-n] [args..]\n"
                               "    - echo args to console; -n suppresses newline\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, StockShell,
    ::testing::Values(
        shell_case{"sixteen_words", "echo 1 2 3 4 5 6 7 8 9 a b c d e f\necho $?",
                   "1 2 3 4 5 6 7 8 9 a b c d e f\n0\n", 0},
        shell_case{"seventeen_words_print_the_usage",
                   "echo 1 2 3 4 5 6 7 8 9 a b c d e f g\necho $?", echo_usage + "1\n", 0},
        shell_case{"seventeen_words_set_nothing",
                   "setenv v 1 2 3 4 5 6 7 8 9 a b c d e f\necho [$v] $?",
                   "Usage:\nsetenv [-f] name [value ...]\n[] 1\n", 0},
        shell_case{"words_counted_after_expansion",
                   "setenv w \"1 2 3 4 5 6 7 8\"\necho $w $w\necho $?", echo_usage + "1\n", 0},
        shell_case{"and_or_list_ends_at_the_first_skip",
                   "test a = b && echo A || echo B\necho $?\n"
                   "test a = a || echo A && echo B\necho $?\n"
                   "test a = a && echo A || echo B",
                   "1\n0\nA\n", 0},
        shell_case{"test_without_operands_or_with_one_is_false",
                   "test\necho $?\ntest abc\necho $?\ntest -z $nothing\necho $?\n"
                   "test -n $nothing\necho $?",
                   "1\n1\n1\n1\n", 0},
        shell_case{"test_with_two_operands",
                   "test $nothing = x\necho $?\ntest -z x\necho $?\ntest -n x\necho $?",
                   "0\n1\n0\n", 0},
        shell_case{"test_numbers_hex_and_octal",
                   "test 0x10 -eq 16\necho $?\ntest 010 -eq 8\necho $?\n"
                   "test 9 -le 010\necho $?\ntest 0x9 -ge 011\necho $?\ntest 2 -lt 10\necho $?",
                   "0\n0\n1\n0\n0\n", 0},
        shell_case{"lines_before_a_syntax_error_run",
                   "echo before\nif test a = a ; then\n    echo inside", "before\n", 2},
        shell_case{"a_lone_ampersand_stops_before_its_line", "echo before\necho a & echo b",
                   "before\n", 2},
        shell_case{"single_quotes_drop_backslashes", "echo 'a\\b \\n' a\\\\b",
                   "ab n a\\b\n", 0},
        shell_case{"backslash_newline_keeps_the_newline", "echo a\\\nb", "a\nb\n", 0},
        shell_case{"single_quotes_inside_double_quotes", "setenv q \"'x  y'\"\nprintenv q", "q=x  y\n", 0},
        shell_case{"apostrophe_inside_double_quotes_opens_a_quote", "echo \"it's\"", "", 2},
        shell_case{"quotes_in_a_value_go_on_unquoted_expansion",
                   "setenv q '\"x  y\"'\necho $q\necho \"$q\"", "x  y\n\"x  y\"\n", 0},
        shell_case{"unquoted_values_are_split",
                   "setenv a \"one   two\"\necho $a x${a}y \"$a\"\nsetenv c 'echo from'\n$c a value",
                   "one two xone twoy one   two\nfrom a value\n", 0},
        shell_case{"values_are_not_expanded_again",
                   "setenv a '$b ; echo x'\nsetenv b y\necho $a $0 $1", "$b ; echo x $0 $1\n", 0},
        shell_case{"source_of_several_lines_gives_0",
                   "fatload usb 0 $isp_ram_addr /two_lines.img\nsource $isp_ram_addr\necho $?",
                   "94 bytes read\ninner\n0\n", 0},
        shell_case{"source_of_one_line_gives_its_status",
                   "fatload usb 0 $isp_ram_addr /one_line.img\nsource $isp_ram_addr\necho $?",
                   "95 bytes read\ninner\n1\n", 0},
        shell_case{"crlf_keeps_the_cr_in_values", "setenv a x\r\necho [$a]\r", "[x\r]\r\n", 0},
        shell_case{"crlf_then_is_no_keyword", "if test a = a ; then\r\n    echo yes\r\nfi\r",
                   "", 2},
        shell_case{"md_b_pads_a_short_last_line",
                   "mw.b $isp_ram_addr 0x41 0x12\nmd.b $isp_ram_addr 0x12",
                   "01000000: 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41  AAAAAAAAAAAAAAAA\n"
                   "01000010: 41 41" + std::string(42, ' ') + "  AA\n", 0},
        shell_case{"echo_n_setenv_f_env_set",
                   "echo -n a\necho b\nsetenv -f f 1\nenv set e 2\necho $f $e", "ab\n1 2\n", 0}),
    [](const ::testing::TestParamInfo<shell_case> &info) { return info.param.name; });
