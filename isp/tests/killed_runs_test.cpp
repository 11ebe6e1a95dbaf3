// A run killed at any point (SIGKILL, a power loss) leaves no file under
// the output's final name, or the complete one: images and update files are
// written beside their final name and renamed when whole.  A run that ends,
// normally or with an error, leaves no temporary file beside it.
#include "user_mistakes.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>

namespace {

class KilledRuns : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        for (const char *folder : {"out", "tmp"})
            ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
        run_result packed = pack_example(dir, {{"xb1", 20000, "0x10000"},
                                               {"ub1", 30000, "0x100000"},
                                               {"env", 4000, "0x80000"},
                                               {"rootfs", 48 << 20, "0x4000000"}});
        ASSERT_EQ(packed.status, 0) << packed.out;
    }

    // What lies in "out" besides the final outputs: temporary files.
    std::vector<std::string> leftovers(const std::vector<std::string> &finals)
    {
        std::vector<std::string> found;
        for (const std::string &name : list_folder(path("out")))
            if (std::find(finals.begin(), finals.end(), name) == finals.end())
                found.push_back(name);
        return found;
    }

    // The size of the output so far: the final name, or a file beside it.
    long long bytes_written(const std::string &final_name)
    {
        long long most = file_exists(path("out/" + final_name))
                             ? file_size(path("out/" + final_name)) : 0;
        for (const std::string &name : list_folder(path("out")))
            if (name != final_name)
                most = std::max(most, file_size(path("out/" + name)));
        return most;
    }

    // Starts isp with `args` and kills it with SIGKILL once `kill_at` bytes
    // of its output are written; true when it was killed before it ended.
    bool run_and_kill(const std::vector<std::string> &args, const std::string &final_name,
                      long long kill_at)
    {
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            setenv("TMPDIR", path("tmp").c_str(), 1);
            std::string program = isp_under_test();
            std::vector<char *> argv = {&program[0]};
            std::vector<std::string> words = args;
            for (std::string &word : words)
                argv.push_back(&word[0]);
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return false;  // it ended first
            if (bytes_written(final_name) >= kill_at) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return WIFSIGNALED(status);
            }
            usleep(200);
        }
    }
};

struct killed_run {
    const char *what;
    std::vector<std::string> args;
    const char *final_name;
};

const killed_run killed_runs[] = {
    {"pack_image",
     {"pack_image", "out/ISPBOOOT.BIN", "xboot", "uboot", "xb1", "0x10000", "ub1", "0x100000",
      "env", "0x80000", "rootfs", "0x4000000"},
     "ISPBOOOT.BIN"},
    {"a plain update", {"extract4update", "aes_none", "ISPBOOOT.BIN", "out/UPDATE.BIN", "rootfs"},
     "UPDATE.BIN"},
    {"an encrypted update",
     {"extract4update", "aes_random", "ISPBOOOT.BIN", "out/UPDATE.BIN", "rootfs"},
     "UPDATE.BIN"},
};

TEST_F(KilledRuns, LeaveNoHalfOutputUnderTheFinalName)
{
    int killed = 0;
    const std::string empty_out = "rm -rf '" + path("out") + "'/* '" + path("out") + "'/.[!.]*";
    for (const killed_run &c : killed_runs) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(empty_out.c_str()), 0);
        run_result whole = run_user(dir, c.args, {"TMPDIR=" + path("tmp")});
        ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
        EXPECT_TRUE(leftovers({c.final_name}).empty()) << leftovers({c.final_name}).front();
        const long long size = file_size(path(std::string("out/") + c.final_name));
        for (int percent : {5, 30, 60, 95}) {
            SCOPED_TRACE(percent);
            ASSERT_EQ(system(empty_out.c_str()), 0);
            killed += run_and_kill(c.args, c.final_name, size * percent / 100);
            const std::string final_path = std::string("out/") + c.final_name;
            if (file_exists(path(final_path))) {
                run_result verified = run_user(dir, {"verify", final_path});
                EXPECT_EQ(verified.status, 0) << "a half output under the final name\n"
                                              << verified.out;
            }
        }
    }
    EXPECT_GT(killed, 0) << "no run was killed before it ended";
}

// A run that ends with an error (its output can't be written whole) leaves
// nothing beside the final name, and no final name.
TEST_F(KilledRuns, AFailedRunLeavesNoTemporaryFile)
{
    for (const killed_run &c : killed_runs) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = {"-c", "trap '' XFSZ; exec prlimit --fsize=8000000 "
                                          "\"$0\" \"$@\"", isp_under_test()};
        words.insert(words.end(), c.args.begin(), c.args.end());
        run_result r = run_program(dir, "/bin/sh", words);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_TRUE(list_folder(path("out")).empty()) << list_folder(path("out")).front();
    }
}

}  // namespace
