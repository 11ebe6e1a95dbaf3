// A partition size is a whole number (decimal, 0x
// hexadecimal, leading-0 octal), optionally with K, M, G or T, below 4 GiB;
// anything else is refused with a message naming the argument, before any
// file is changed.
#include "isp.h"
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

namespace {

struct size_case {
    const char *argument;
    bool accepted;
    uint32_t part_size;  // when accepted
};

const size_case size_cases[] = {
    {"0x200000", true, 0x200000},
    {"2097152", true, 0x200000},
    {"010000000", true, 0x200000},
    {"0", true, 0},
    {"16M", true, 16u << 20},
    {"16K", true, 16u << 10},
    {"1G", true, 1u << 30},
    {"3G", true, 3u << 30},
    {"0x10M", true, 16u << 20},
    {"020K", true, 16u << 10},
    {"0xffffffff", true, 0xffffffffu},
    {"4294967295", true, 0xffffffffu},
    {"-1", false, 0},
    {"99999999999999999999", false, 0},
    {"0x100000000", false, 0},
    {"4294967296", false, 0},
    {"4G", false, 0},
    {"4096M", false, 0},
    {"1T", false, 0},
    {"0T", true, 0},
    {"abc", false, 0},
    {"16X", false, 0},
    {"16MB", false, 0},
    {"1.5M", false, 0},
    {"08", false, 0},
    {"0x", false, 0},
    {"", false, 0},
    {" 16", false, 0},
    {"+16", false, 0},
    {"M", false, 0},
};

class SizeArgument : public TempDirTest {};

TEST_F(SizeArgument, NumbersOrAClearError)
{
    for (const size_case &c : size_cases) {
        SCOPED_TRACE(std::string("size \"") + c.argument + "\"");
        ASSERT_EQ(system(("rm -rf '" + dir + "'/*").c_str()), 0);
        make_pack_inputs(dir);
        write_file(path("q"), "");  // an empty partition file, so that any size fits
        const std::map<std::string, std::string> before = snapshot(dir);
        std::vector<std::string> args = good_pack_args();
        args.insert(args.end(), {"q", c.argument});
        run_result r = run_user(dir, args);
        if (c.accepted) {
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(table_entry(read_file(path("ISPBOOOT.BIN")), 4).part_size, c.part_size);
        } else {
            EXPECT_EQ(r.status, 255) << r.out;
            EXPECT_NE(r.out.find(std::string("Error: the partition size \"") + c.argument +
                                 "\" of q is refused: "),
                      std::string::npos) << r.out;
            EXPECT_TRUE(snapshot(dir) == before) << "a file was changed";
        }
    }
}

}  // namespace
