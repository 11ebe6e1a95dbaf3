// "ispsim --version": the project's version, with no state folder.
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

}  // namespace
