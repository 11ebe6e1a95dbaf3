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
// gets one line on standard error that says what is wrong and points to
// --help, with status 2.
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
    EXPECT_EQ(wrong.err, "ispsim: the state folder comes first: --state DIR COMMAND ... "
                         "(ispsim --help shows the usage)\n");
    EXPECT_TRUE(list_folder(dir).empty()) << "no state folder is made";
}

}  // namespace
