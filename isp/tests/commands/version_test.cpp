#include "project_version.h"
#include "tests/support/test_support.h"

#include <sys/stat.h>

namespace {

class Version : public TempDirTest {};

// "isp --version" prints the project's version alone and needs none of the
// host utilities: here the search path holds none of them.
TEST_F(Version, PrintsTheProjectVersionWithoutTheUtilityCheck)
{
    const std::string bin = path("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    run_result r = run_isp(dir, {"--version"}, bin);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("isp ") + PROJECT_VERSION_TEXT + "\n");
}

}  // namespace
