// Names that info and verify print from a file are
// escaped ("\xNN" for every control character, a line end too), so that a
// crafted name can't forge lines of the report.
#include "format/arguments.h"
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

namespace {

struct crafted_name {
    std::string name;
    std::string shown;    // as info and verify print it
    std::string forged;   // a line that must not appear
};

const crafted_name crafted_names[] = {
    {"x\nok: all is well", "x\\x0aok: all is well", "ok: all is well"},
    {"y\r\nFAIL: nothing", "y\\x0d\\x0aFAIL: nothing", "FAIL: nothing"},
    {"z\n\nimg: all 9 checks hold.", "z\\x0a\\x0aimg: all 9 checks hold.",
     "img: all 9 checks hold."},
    {"\x1b[2Jclear", "\\x1b[2Jclear", "\x1b[2Jclear"},
    {"tab\there", "tab\\x09here", ""},
};

class PrintedNames : public TempDirTest {};

TEST_F(PrintedNames, CantForgeLines)
{
    pack_small_image(dir);
    const std::string image = read_file(path("ISPBOOOT.BIN"));
    for (const crafted_name &c : crafted_names) {
        SCOPED_TRACE(c.shown);
        write_renamed_entry(image, 3, c.name, path("ISPBOOOT.BIN"));
        for (const char *sub_command : {"verify", "info"}) {
            SCOPED_TRACE(sub_command);
            run_result r = run_user(dir, {sub_command, "ISPBOOOT.BIN"});
            EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
            for (const std::string &line : split_lines(r.out)) {
                EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
                if (!c.forged.empty()) {
                    EXPECT_NE(line, c.forged);
                }
            }
        }
        // The JSON form keeps the name exact, escaped as JSON escapes it.
        run_result json = run_user(dir, {"info", "ISPBOOOT.BIN", "--json"});
        EXPECT_EQ(json.status, 0);
        EXPECT_EQ(json.out.find('\r'), std::string::npos);
        EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    }
}

}  // namespace
