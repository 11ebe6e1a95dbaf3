// A run killed at any point (SIGKILL, a power loss) leaves no file or folder
// under the output's final name, or the complete one: images, update files
// and output folders are written beside their final name and renamed when
// whole.  A run that ends, normally or with an error, leaves no temporary
// file or folder beside it, and an earlier output stays until the new one
// is whole.
#include "isp.h"
#include "tests/support/test_support.h"
#include "tests/support/user_mistakes.h"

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
        ASSERT_NO_FATAL_FAILURE(pack_small_image(dir, 48 << 20));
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

    // The bytes of every file below `folder`: the output so far, under its
    // final name or beside it.
    static long long bytes_below(const std::string &folder)
    {
        long long total = 0;
        for (const std::string &name : list_folder(folder)) {
            struct stat st;
            const std::string inner = folder + "/" + name;
            if (lstat(inner.c_str(), &st) != 0)
                continue;  // renamed or removed meanwhile
            total += S_ISDIR(st.st_mode) ? bytes_below(inner) : (long long)st.st_size;
        }
        return total;
    }

    // Starts isp with `args` and kills it with SIGKILL once `kill_at` bytes
    // of its output are written; true when it was killed before it ended.
    bool run_and_kill(const std::vector<std::string> &args, long long kill_at)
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
            if (bytes_below(path("out")) >= kill_at) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return WIFSIGNALED(status);
            }
            usleep(200);
        }
    }
};

// Checks, in the test's folder, that what lies under the final name is the
// whole output.
using completeness_check = void (*)(const std::string &dir, const std::string &final_path);

void verifies(const std::string &dir, const std::string &final_path)
{
    run_result verified = run_user(dir, {"verify", final_path});
    EXPECT_EQ(verified.status, 0) << "a half output under the final name\n" << verified.out;
}

// An unpacked folder packs again, with its isp.sh, into the image it came
// from.
void repacks(const std::string &dir, const std::string &final_path)
{
    const std::string folder = dir + "/" + final_path;
    const std::string isp_link = folder + "/../isp";
    ASSERT_EQ(symlink(isp_under_test().c_str(), isp_link.c_str()), 0);
    run_result repacked = run_program(folder, "/bin/sh", {"./isp.sh"});
    unlink(isp_link.c_str());
    ASSERT_EQ(repacked.status, 0) << "a half folder under the final name\n" << repacked.out;
    verifies(dir, final_path + "/ISPBOOOT.BIN");
    // The table holds each partition's size and digest, which verify has
    // checked the data against.
    const size_t table = ISP_HEADER_OFFSET + offsetof(isp_image_header, header_flags);
    EXPECT_TRUE(read_file(folder + "/ISPBOOOT.BIN").compare(table, FIRST_PARTITION_OFFSET - table,
                read_file(dir + "/ISPBOOOT.BIN"), table, FIRST_PARTITION_OFFSET - table) == 0)
        << "the repacked image's table differs from the unpacked one's";
}

// The first MiB as ISPBOOOT.BIN and every partition (padded in place by
// packing) in KX_IMGS, whole.
void holds_every_file(const std::string &dir, const std::string &final_path)
{
    const std::string folder = dir + "/" + final_path;
    EXPECT_EQ(list_folder(folder), (std::vector<std::string>{"ISPBOOOT.BIN", "KX_IMGS"}));
    EXPECT_EQ(file_size(folder + "/ISPBOOOT.BIN"), 0x100000);
    EXPECT_EQ(list_folder(folder + "/KX_IMGS"),
              (std::vector<std::string>{"env", "rootfs", "ub1", "xb1"}));
    for (const char *name : {"env", "rootfs", "ub1", "xb1"})
        EXPECT_EQ(file_size(folder + "/KX_IMGS/" + name), file_size(dir + "/" + name)) << name;
}

struct killed_run {
    const char *what;
    std::vector<std::string> args;
    const char *final_name;
    completeness_check is_complete;
};

const killed_run killed_runs[] = {
    {"pack_image",
     {"pack_image", "out/ISPBOOOT.BIN", "xboot", "uboot", "xb1", "0x10000", "ub1", "0x100000",
      "env", "0x80000", "rootfs", "0x4000000"},
     "ISPBOOOT.BIN", verifies},
    {"a plain update", {"extract4update", "aes_none", "ISPBOOOT.BIN", "out/UPDATE.BIN", "rootfs"},
     "UPDATE.BIN", verifies},
    {"an encrypted update",
     {"extract4update", "aes_random", "ISPBOOOT.BIN", "out/UPDATE.BIN", "rootfs"},
     "UPDATE.BIN", verifies},
    {"unpack_image", {"unpack_image", "ISPBOOOT.BIN", "out/unpacked"}, "unpacked", repacks},
    {"a TFTP update",
     {"extract4tftpupdate", "aes_none", "ISPBOOOT.BIN", "out/tftp/", "env", "rootfs"}, "tftp",
     verifies},
    {"boot-from-storage files",
     {"gen_files_for_boot_from_storage", "ISPBOOOT.BIN", "out/sd"}, "sd", holds_every_file},
};

std::string empty_folder(const std::string &folder)
{
    return "rm -rf '" + folder + "'/* '" + folder + "'/.[!.]*";
}

TEST_F(KilledRuns, LeaveNoHalfOutputUnderTheFinalName)
{
    int killed = 0;
    for (const killed_run &c : killed_runs) {
        SCOPED_TRACE(c.what);
        const std::string final_path = std::string("out/") + c.final_name;
        ASSERT_EQ(system(empty_folder(path("out")).c_str()), 0);
        run_result whole = run_user(dir, c.args, {"TMPDIR=" + path("tmp")});
        ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
        EXPECT_TRUE(leftovers({c.final_name}).empty()) << leftovers({c.final_name}).front();
        c.is_complete(dir, final_path);
        const long long size = bytes_below(path("out"));
        for (int percent : {5, 30, 60, 95}) {
            SCOPED_TRACE(percent);
            ASSERT_EQ(system(empty_folder(path("out")).c_str()), 0);
            killed += run_and_kill(c.args, size * percent / 100);
            if (file_exists(path(final_path)))
                c.is_complete(dir, final_path);
        }
    }
    EXPECT_GT(killed, 0) << "no run was killed before it ended";
}

// A run that ends with an error (its output can't be written whole) leaves
// nothing beside the final name: no final name when there was none, and an
// earlier output as it was.
TEST_F(KilledRuns, AFailedRunLeavesNoTemporaryFile)
{
    for (const killed_run &c : killed_runs) {
        SCOPED_TRACE(c.what);
        // 1.5 MB: below the image and the partition data, and below one 2 MiB
        // TFTP chunk.
        std::vector<std::string> words = {"-c", "trap '' XFSZ; exec prlimit --fsize=1500000 "
                                          "\"$0\" \"$@\"", isp_under_test()};
        words.insert(words.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(system(empty_folder(path("out")).c_str()), 0);
        run_result r = run_program(dir, "/bin/sh", words);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("File too large"), std::string::npos)
            << "it failed before its output was written\n" << r.out << r.err;
        EXPECT_TRUE(list_folder(path("out")).empty()) << list_folder(path("out")).front();

        ASSERT_EQ(system(empty_folder(path("out")).c_str()), 0);
        ASSERT_EQ(run_user(dir, c.args).status, 0);
        const std::map<std::string, std::string> earlier = snapshot(path("out"));
        r = run_program(dir, "/bin/sh", words);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_TRUE(snapshot(path("out")) == earlier)
            << "the earlier output was changed, or a temporary file was left";
    }
}

}  // namespace
