// The temporary files that hold the package key in the clear (the main
// update script's text and the image mkimage wraps it into) are readable by
// their owner alone, whatever the umask: a stand-in mkimage first on the
// search path looks at them while the run is in progress.
#include "tests/support/test_support.h"
#include "tests/support/update_fixture.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

// Notes, for each script it wraps (by its -n title), the mode of its input
// text, whether that text stores a package key, and the mode of the image
// the real mkimage made.
const char stand_in_mkimage[] = R"sh(#!/bin/sh
previous=
for word; do
    case "$previous" in -n) title=$word;; -d) text=$word;; esac
    previous=$word
    image=$word
done
echo "$title: text $(stat -c %a "$text")" >> "$MKIMAGE_LOG"
if grep -q 'mw.l ${isp_key_addr0} 0x' "$text"; then
    echo "$title: text holds the key" >> "$MKIMAGE_LOG"
fi
/usr/bin/mkimage "$@" || exit
echo "$title: image $(stat -c %a "$image")" >> "$MKIMAGE_LOG"
)sh";

class KeyFiles : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        write_test_image(path("ISPBOOOT.BIN"), typical_partitions());
        mkdir(path("bin").c_str(), 0755);
        write_file(path("bin/mkimage"), stand_in_mkimage);
        chmod(path("bin/mkimage").c_str(), 0755);
        previous_umask = umask(0);  // files made with the default mode would be 0666
    }
    void TearDown() override
    {
        umask(previous_umask);
        unsetenv("MKIMAGE_LOG");
        TempDirTest::TearDown();
    }
    mode_t previous_umask = 0;
};

TEST_F(KeyFiles, TheMainScriptsTextAndImageAreOwnerOnly)
{
    const std::string path_env = path("bin") + ":" + getenv("PATH");
    for (const char *mode : {"000102030405060708090a0b0c0d0e0f", "a pass phrase", "aes_random"}) {
        SCOPED_TRACE(mode);
        const std::string log = path(std::string("log ") + mode);
        setenv("MKIMAGE_LOG", log.c_str(), 1);
        const run_result r = run_isp(dir, {"extract4update", mode, "ISPBOOOT.BIN", "update.bin",
                                           "kernel", "rootfs"}, path_env);
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string noted = read_file(log);
        for (const char *line : {"main update script: text 600\n",
                                 "main update script: text holds the key\n",
                                 "main update script: image 600\n"})
            EXPECT_NE(noted.find(line), std::string::npos) << line << "in:\n" << noted;
    }
}

}  // namespace
