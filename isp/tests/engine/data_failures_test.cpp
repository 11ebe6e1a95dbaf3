// The data work of the sub-commands (digests, copies, encryption) when a
// file can't be read, a source ends early or an output can't be written.
#include "engine/file_copy.h"
#include "host/partial_output.h"
#include "tests/support/test_support.h"

#include <fcntl.h>

namespace {

class DataFailures : public TempDirTest {
protected:
    // Runs isp with its output files limited to `limit` bytes; a write
    // beyond it fails with "File too large" instead of ending the process.
    run_result isp_with_file_size_limit(unsigned long limit,
                                        const std::vector<std::string> &args)
    {
        std::string command = "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) +
                              " \"$0\" \"$@\"";
        std::vector<std::string> words = {"-c", command, ISP_EXECUTABLE};
        words.insert(words.end(), args.begin(), args.end());
        return run_program(dir, "/bin/sh", words);
    }
};

TEST_F(DataFailures, AnUnreadablePartitionFileEndsWithItsFailurePoint)
{
    make_file(path("xboot"), 1000, 1);
    make_file(path("uboot"), 1000, 2);
    make_file(path("p"), 1000, 3);
    // Its size says 0, and reading it fails.
    const run_result r = isp({"pack_image", "ISPBOOOT.BIN", "xboot", "uboot", "p", "0x1000",
                              "/proc/self/mem", "0x1000"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out.substr(r.out.rfind("Error")), "Error: isp: 387\n");
    EXPECT_FALSE(file_exists(path("ISPBOOOT.BIN")));
}

struct unwritable_case {
    const char *what;
    std::vector<std::string> args;
    const char *message;
};

// Outputs that reach a file size limit of 2 MiB with a 3 MiB partition.
TEST_F(DataFailures, AnOutputThatCantBeWrittenIsReported)
{
    // The first three partitions are the boot-area entries.
    ASSERT_EQ(pack_example(dir, {{"a", 10, "0x1000"}, {"b", 10, "0x1000"}, {"c", 10, "0x1000"},
                                 {"small", 1000, "0x1000"}, {"big", 3 << 20, "0x400000"}})
                  .status,
              0);
    const unwritable_case cases[] = {
        {"pack_image", {"pack_image", "again.bin", "xboot", "uboot", "a", "0x1000", "b", "0x1000", "c",
          "0x1000", "big", "0x400000"},
         "Error: can't write again.bin: File too large\n"},
        {"unpack_image", {"unpack_image", "ISPBOOOT.BIN", "out"},
         "Error: can't write out/big: File too large\n"},
        {"gen_files_for_boot_from_storage",
         {"gen_files_for_boot_from_storage", "ISPBOOOT.BIN", "sd"},
         "Error: can't write sd/KX_IMGS/big: File too large\n"},
        {"plain update", {"extract4update", "aes_none", "ISPBOOOT.BIN", "update.bin", "big"},
         "Error: can't write update.bin: File too large\n"},
        {"encrypted update",
         {"extract4update", "aes_random", "ISPBOOOT.BIN", "update.bin", "big"},
         "Error: isp: 310\n"},
    };
    for (const unwritable_case &c : cases) {
        SCOPED_TRACE(c.what);
        const run_result r = isp_with_file_size_limit(2 << 20, c.args);
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        ASSERT_NE(r.out.rfind("Error"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.out.substr(r.out.rfind("Error")), c.message);
    }
}

class FileCopies : public InTempDirTest {};

// Ranges of several pieces, into an existing output at an offset; a source
// that ends early gives a shorter copy only where that is allowed.
TEST_F(FileCopies, RangesLandAtTheirOffsets)
{
    const std::string source = pattern_bytes(20 * 0x100000 + 3000, 31);
    write_file(path("source"), source);
    const std::string before = pattern_bytes(40 * 0x100000, 32);
    write_file(path("out"), before);
    const int fd = open("out", O_WRONLY);
    ASSERT_GE(fd, 0);
    const file_copy copies[] = {
        {"source", 1024, 20 * 0x100000, "out", fd, 3 * 0x100000 + 512, false},
        {"source", 5 * 0x100000, 0x100000, "piece", -1, 0, false},
        {"source", 20 * 0x100000, 0x100000, "tail", -1, 0, true},  // 3000 bytes there
        {"/dev/zero", 0, 4096, "out", fd, 100, false},  // read and written
    };
    copy_files(copies, std::size(copies));
    close_output(fd, "out");

    std::string expected = before;
    expected.replace(3 * 0x100000 + 512, 20 * 0x100000, source.substr(1024, 20 * 0x100000));
    expected.replace(100, 4096, std::string(4096, '\0'));
    EXPECT_TRUE(read_file(path("out")) == expected);
    EXPECT_TRUE(read_file(path("piece")) == source.substr(5 * 0x100000, 0x100000));
    EXPECT_TRUE(read_file(path("tail")) == source.substr(20 * 0x100000));

    const file_copy past_the_end = {"source", 20 * 0x100000, 0x100000, "short", -1, 0, false};
    EXPECT_ISP_FAILS(copy_files(&past_the_end, 1),
                     "Error: source ends before byte 22020096; it is shorter");
    const file_copy missing = {"missing", 0, 10, "x", -1, 0, true};
    EXPECT_ISP_FAILS(copy_files(&missing, 1), "Error: can't read missing: No such file");
}

}  // namespace
