// Moving a file without starting a process: across file systems the move
// is a copy, and a copy that fails leaves the source as it was and no part
// of it at the target.
#include "host/files.h"
#include "tests/support/test_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class MoveFile : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        struct stat shm, here;
        if (stat("/dev/shm", &shm) != 0 || stat(dir.c_str(), &here) != 0 ||
            shm.st_dev == here.st_dev || !mkdtemp(other))
            GTEST_SKIP() << "no second file system beside " << dir;
        made_other = true;
    }

    void TearDown() override
    {
        if (made_other) {
            EXPECT_EQ(system(("rm -rf " + std::string(other)).c_str()), 0);
        }
        TempDirTest::TearDown();
    }

    char other[32] = "/dev/shm/isp_test_XXXXXX";  // on another file system than dir
    bool made_other = false;
};

TEST_F(MoveFile, ToAnotherFileSystemTheBytesArriveAndTheSourceGoes)
{
    const std::string from = std::string(other) + "/piece", to = path("moved");
    const std::string bytes = pattern_bytes((1 << 16) * 3 + 5, 7);  // several buffers
    write_file(from, bytes);
    ASSERT_TRUE(move_file(from.c_str(), to.c_str())) << strerror(errno);
    EXPECT_EQ(read_file(to), bytes);
    EXPECT_FALSE(file_exists(from));
}

// Each failure of the copy: the reason in errno, the source kept, nothing
// of it left at the target.
TEST_F(MoveFile, ACopyThatFailsKeepsTheSourceAndLeavesNothing)
{
    const struct {
        const char *what;
        bool source_is_folder, target_is_folder;
    } cases[] = {
        {"the source can't be read (a folder)", true, false},
        {"the target can't be written (a folder)", false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string from = std::string(other) + "/from", to = path("to");
        const std::string bytes = pattern_bytes(1000, 3);
        if (c.source_is_folder) {
            ASSERT_EQ(mkdir(from.c_str(), 0700), 0);
        } else {
            write_file(from, bytes);
        }
        if (c.target_is_folder) {
            ASSERT_EQ(mkdir(to.c_str(), 0700), 0);
        }

        errno = 0;
        EXPECT_FALSE(move_file(from.c_str(), to.c_str()));
        EXPECT_EQ(errno, EISDIR);
        struct stat st;
        ASSERT_EQ(stat(from.c_str(), &st), 0) << "the source is gone";
        if (c.source_is_folder) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_FALSE(file_exists(to)) << "a part of the copy is left";
        } else {
            EXPECT_EQ(read_file(from), bytes);
            ASSERT_EQ(stat(to.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the target folder is gone";
        }
        EXPECT_EQ(system(("rm -rf " + from + " " + to).c_str()), 0);
    }
}

TEST_F(MoveFile, AMissingSourceIsNoMove)
{
    errno = 0;
    EXPECT_FALSE(move_file(path("missing").c_str(), path("moved").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(file_exists(path("moved")));
}

}  // namespace
