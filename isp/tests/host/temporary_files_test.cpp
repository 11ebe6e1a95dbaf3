// Temporary files live in a private folder under $TMPDIR
// (not in the working folder, which may be read-only) and are removed on
// every exit path: success, failure and a stopping signal.
#include "format/arguments.h"
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>

namespace {

class TemporaryFiles : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        work = path("work");
        tmp = path("tmp");
        bin = path("bin");
        for (const std::string &folder : {work, tmp, bin})
            ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        pack_small_image(work);
        make_pack_inputs(work);
        stand_in_mkimage("");
    }

    // A mkimage first on the search path that logs the folder and mode of
    // each image it is asked to make, leaves out the images that match
    // `skip`, and runs the real one for the others.
    void stand_in_mkimage(const std::string &skip, const std::string &instead = "exit 0")
    {
        std::string script = "#!/bin/sh\nfor last; do :; done\n"
                             "folder=$(dirname \"$last\")\n"
                             "echo \"$folder $(stat -c %a \"$folder\")\" >> '" +
                             path("mkimage.log") + "'\n";
        if (!skip.empty())
            script += "case \"$last\" in " + skip + ") " + instead + ";; esac\n";
        script += "exec /usr/bin/mkimage \"$@\"\n";
        write_file(bin + "/mkimage", script);
        ASSERT_EQ(chmod((bin + "/mkimage").c_str(), 0755), 0);
    }

    std::vector<std::string> env() const
    {
        return {"TMPDIR=" + tmp, "PATH=" + bin + ":" + getenv("PATH")};
    }

    // No temporary file is left: $TMPDIR is empty, the working folder holds
    // no file the tool made for itself, and every image mkimage made was
    // in a private folder (mode 700) under $TMPDIR.
    void expect_no_temporary_files()
    {
        EXPECT_TRUE(list_folder(tmp).empty()) << list_folder(tmp).front();
        for (const std::string &name : list_folder(work))
            EXPECT_TRUE(name.rfind("tmp", 0) != 0 && name.rfind("isp_script_", 0) != 0)
                << name;
        for (const std::string &line : split_lines(read_file(path("mkimage.log"))))
            EXPECT_EQ(line.rfind(tmp + "/isp-", 0), 0u) << line;
        for (const std::string &line : split_lines(read_file(path("mkimage.log"))))
            EXPECT_EQ(line.substr(line.size() - 4), " 700") << line;
        unlink(path("mkimage.log").c_str());
    }

    std::string work, tmp, bin;
};

struct temp_case {
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *skip;  // an image the stand-in mkimage leaves out
};

const temp_case temp_cases[] = {
    {"pack_image", {"pack_image", "out.bin", "xboot", "uboot", "a", "0x10000", "p", "0x1000"}, 0,
     ""},
    {"pack_image without an eMMC script",
     {"pack_image", "out2.bin", "xboot", "uboot", "a", "0x10000", "p", "0x1000"}, 255,
     "*/isp_script_emmc_*"},
    {"pack_image without an init script",
     {"pack_image", "out3.bin", "xboot", "uboot", "a", "0x10000", "p", "0x1000"}, 255,
     "*/tmp3*"},
    {"a plain update", {"extract4update", "aes_none", "ISPBOOOT.BIN", "u1.bin", "env"}, 0, ""},
    {"an encrypted update", {"extract4update", "aes_random", "ISPBOOOT.BIN", "u2.bin", "rootfs"},
     0, ""},
    {"an encrypted update without an init script",
     {"extract4update", "aes_random", "ISPBOOOT.BIN", "u3.bin", "rootfs"}, 255,
     "*/tmp_file_init_script*"},
    {"an update without a main script",
     {"extract4update", "my pass phrase", "ISPBOOOT.BIN", "u4.bin", "rootfs"}, 255,
     "*/tmp_file_main_script*"},
    {"a TFTP folder", {"extract4tftpupdate", "aes_none", "ISPBOOOT.BIN", "tftp", "rootfs"}, 0,
     ""},
    {"an unknown partition", {"extract4update", "aes_none", "ISPBOOOT.BIN", "u5.bin", "nope"},
     255, ""},
};

TEST_F(TemporaryFiles, InAPrivateFolderRemovedOnEveryExit)
{
    for (const temp_case &c : temp_cases) {
        SCOPED_TRACE(c.what);
        stand_in_mkimage(c.skip);
        run_result r = run_user(work, c.args, env());
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        expect_no_temporary_files();
    }
}

// A run stopped by a signal while mkimage works leaves no temporary file.
TEST_F(TemporaryFiles, RemovedWhenARunIsStopped)
{
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        const std::string marker = path("mkimage.started");
        unlink(marker.c_str());
        stand_in_mkimage("*/isp_script_nand_*", "touch '" + marker + "'; exec sleep 30");
        pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(work.c_str()) != 0)
                _exit(126);
            std::vector<std::string> words = env();
            words.push_back(isp_under_test());
            for (const char *arg : {"pack_image", "stopped.bin", "xboot", "uboot", "a",
                                    "0x10000", "p", "0x1000"})
                words.push_back(arg);
            std::vector<char *> argv = {const_cast<char *>("/usr/bin/env")};
            for (std::string &word : words)
                argv.push_back(&word[0]);
            argv.push_back(nullptr);
            execv("/usr/bin/env", argv.data());
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 400 && !file_exists(marker); i++)
            usleep(50000);
        EXPECT_TRUE(file_exists(marker));
        kill(-pid, signal_number);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 255) << status;
        expect_no_temporary_files();
        EXPECT_FALSE(file_exists(work + "/stopped.bin"));
    }
}

}  // namespace
