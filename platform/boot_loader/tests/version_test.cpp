// "ispsim --version" and "ispsim --help": answered with no state folder.
#include "ispsim_fixture.h"
#include "project_version.h"

namespace {

class Version : public TempDirTest {};

TEST_F(Version, PrintsTheProjectVersion)
{
    const run_result run = run_ispsim(dir, {"--version"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("ispsim ") + PROJECT_VERSION_TEXT + "\n");
    EXPECT_TRUE(list_folder(dir).empty()) << "no state folder is made";
}

// Asked for, the usage goes to standard output with status 0; a mistake
// puts it on standard error with status 2.
TEST_F(Version, HelpPrintsTheUsageAndSucceeds)
{
    for (const char *flag : {"--help", "-h"}) {
        const run_result run = run_ispsim(dir, {flag});
        EXPECT_EQ(run.status, 0) << flag << ": " << run.err;
        EXPECT_EQ(run.out.rfind("usage:\n", 0), 0u) << flag << ": " << run.out;
        EXPECT_NE(run.out.find("ispsim --state DIR boot"), std::string::npos) << flag;
        EXPECT_EQ(run.err, "") << flag;
    }
    const run_result wrong = run_ispsim(dir, {"--halp"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("usage:\n"), std::string::npos) << wrong.err;
    EXPECT_TRUE(list_folder(dir).empty()) << "no state folder is made";
}

}  // namespace
