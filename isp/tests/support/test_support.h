// Shared fixtures for the image tool's tests: a temporary folder per test,
// running the built `isp` in it, and making and reading files.  They use
// none of the tool's code, so that the boot loader model's tests share them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct run_result {
    int status;        // exit status, or 128 + signal
    std::string out;   // standard output
    std::string err;   // standard error
};

// Runs `program` with `args` in folder `dir`; `path_env`, when not empty,
// replaces PATH for the run.
run_result run_program(const std::string &dir, const std::string &program,
                       const std::vector<std::string> &args,
                       const std::string &path_env = "");

// Runs the built isp executable (argv[0] is its full path).
run_result run_isp(const std::string &dir, const std::vector<std::string> &args,
                   const std::string &path_env = "");

// Bytes: `size` bytes of a pattern that depends on `seed` (never all zero).
std::string pattern_bytes(size_t size, unsigned seed);
void write_file(const std::string &path, const std::string &bytes);
void make_file(const std::string &path, size_t size, unsigned seed = 1);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// A path of at least 256 characters that names `name` in the current folder.
std::string long_path(const std::string &name);
long long file_size(const std::string &path);
// Names of the entries of a folder (no "." or ".."), sorted.
std::vector<std::string> list_folder(const std::string &dir);

// MD5 of bytes as 32 lower-case hex digits (computed by the host md5sum).
std::string md5_of(const std::string &bytes);

uint32_t read_le32(const std::string &bytes, size_t offset);

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string path(const std::string &name) const { return dir + "/" + name; }
    run_result isp(const std::vector<std::string> &args) const
    {
        return run_isp(dir, args);
    }
    std::string dir;
};

// Expects `statement` (code of the tool that ends the process) to end with
// status 255 and to print a message matching `regex` on standard output.
#define EXPECT_ISP_FAILS(statement, regex)                                  \
    EXPECT_EXIT(                                                            \
        {                                                                   \
            fflush(stdout);                                                 \
            dup2(2, 1);                                                     \
            statement;                                                      \
        },                                                                  \
        ::testing::ExitedWithCode(255), regex)

// A temporary folder that is also the current directory (the tool makes its
// temporary files there).
class InTempDirTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string previous_dir;
};

// One partition of an example set: its file (made with `bytes` pattern
// bytes unless `bytes` is negative, which leaves it missing) and the size
// argument given to pack_image.
struct partition_spec {
    std::string file;
    long long bytes;
    std::string size_arg;
};

// Makes the boot-loader files "xboot" and "uboot" and the partition files in
// `dir` and runs pack_image there.
run_result pack_example(const std::string &dir,
                        const std::vector<partition_spec> &partitions,
                        const std::string &output = "ISPBOOOT.BIN",
                        size_t xboot_bytes = 30000, size_t uboot_bytes = 500000);

// Table entry `index` of the header inside `image` (an image file's bytes).
struct partition_info table_entry(const std::string &image, int index);
