#include "isp.h"
#include "test_support.h"

#include <cstdlib>

namespace {

class Digest : public InTempDirTest {
protected:
    std::string digest(const char *name, uint32_t offset, uint32_t size)
    {
        char md5_text[SIZE_MD5_TEXT] = "";
        EXPECT_EQ(md5sum(name, offset, size, md5_text), 0);
        return md5_text;
    }
};

struct range_case {
    uint32_t offset;
    uint32_t size;
};

// Whole file, whole KiB ranges (copied in 1 KiB blocks), odd ranges (copied
// byte by byte), a range past the end, and a range covering the whole file.
const range_case range_cases[] = {
    {0, 0}, {0, 1024}, {2048, 4096}, {2048, 100}, {4096, 5000},
    {6144, 4096}, {0, 7000},
};

TEST_F(Digest, MatchesTheBytesOfTheRange)
{
    const std::string bytes = pattern_bytes(7000, 3);
    write_file(path("data"), bytes);
    for (const range_case &c : range_cases) {
        std::string expected =
            c.size == 0 ? md5_of(bytes) : md5_of(bytes.substr(c.offset, c.size));
        EXPECT_EQ(digest("data", c.offset, c.size), expected)
            << c.offset << "+" << c.size;
    }
    EXPECT_EQ(list_folder(dir), std::vector<std::string>{"data"})
        << "the range's temporary file is removed";
}

TEST_F(Digest, NameThatMd5sumEscapes)
{
    const std::string bytes = pattern_bytes(3000, 4);
    write_file(path("back\\slash"), bytes);
    EXPECT_EQ(digest("back\\slash", 0, 0), md5_of(bytes));
}

TEST_F(Digest, OffsetNotOnAKibIsRefused)
{
    make_file(path("data"), 4096);
    EXPECT_ISP_FAILS(digest("data", 1536, 1024), "Error: isp: 396\n");
}

TEST_F(Digest, MissingFileFails)
{
    EXPECT_ISP_FAILS(digest("missing", 0, 0), "Error: isp: 387\n");
    EXPECT_ISP_FAILS(digest("missing", 1024, 1024), "Error: isp: 415\n");
}

// After a prefetch the digests come from the cache: md5sum is not run again
// (it can't be found any more), and a rewritten file is digested anew.
TEST_F(Digest, PrefetchFillsTheCacheAndChangesAreSeen)
{
    const std::string bytes = pattern_bytes(5 * 1024, 5);
    write_file(path("data"), bytes);
    const std::string pieces = pattern_bytes(5000, 6);
    write_file(path("-pieces"), pieces);
    const std::string ranged = pattern_bytes(7 * 1024, 7);
    write_file(path("ranged"), ranged);
    const md5_request requests[] = {
        {"data", 0, 0}, {"data", 0, 2048}, {"data", 2048, 3072},
        {"data", 0, 5 * 1024}, {"data", 1536, 10}, {"missing", 0, 0},
        {"-pieces", 0, 0, 2048}, {"ranged", 1024, 5 * 1024, 2048},
    };
    md5sum_prefetch(requests, std::size(requests));

    const std::string whole = md5_of(bytes);
    const std::string head = md5_of(bytes.substr(0, 2048));
    const std::string tail = md5_of(bytes.substr(2048));
    const std::string piece[] = {md5_of(pieces.substr(0, 2048)),
                                 md5_of(pieces.substr(2048, 2048)),
                                 md5_of(pieces.substr(4096))};
    const std::string range_piece[] = {md5_of(ranged.substr(1024, 2048)),
                                       md5_of(ranged.substr(3072, 2048)),
                                       md5_of(ranged.substr(5120, 1024))};
    std::string saved_path = getenv("PATH");
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(digest("data", 0, 0), whole);
    EXPECT_EQ(digest("data", 0, 5 * 1024), whole);
    EXPECT_EQ(digest("data", 0, 2048), head);
    EXPECT_EQ(digest("data", 2048, 3072), tail);
    EXPECT_EQ(digest("-pieces", 0, 2048), piece[0]);
    EXPECT_EQ(digest("-pieces", 2048, 2048), piece[1]);
    EXPECT_EQ(digest("-pieces", 4096, 904), piece[2]);
    EXPECT_EQ(digest("ranged", 1024, 2048), range_piece[0]);
    EXPECT_EQ(digest("ranged", 3072, 2048), range_piece[1]);
    EXPECT_EQ(digest("ranged", 5120, 1024), range_piece[2]);
    setenv("PATH", saved_path.c_str(), 1);
    EXPECT_EQ(list_folder(dir), (std::vector<std::string>{"-pieces", "data", "ranged"}))
        << "the prefetch leaves no files behind";

    const std::string other = pattern_bytes(5 * 1024, 6);
    write_file(path("other"), other);
    host_run("mv %s %s", "other", "data");
    EXPECT_EQ(digest("data", 0, 0), md5_of(other));
}

// A job whose digest lines fill more than a pipe's buffer (here 2048 chunks,
// 72 KiB of lines, as a partition of nearly 4 GiB has in 2 MiB chunks) must
// not stall the prefetch: its output is read while it runs.  Ends the process with status
// 0 when the first and the last chunk's digests then come from the cache.
void prefetch_2048_chunks_then_exit(const std::string &first,
                                    const std::string &last)
{
    alarm(30);
    const md5_request request = {"data", 0, 0, 1024};
    md5sum_prefetch(&request, 1);
    setenv("PATH", "/nonexistent", 1);  // from here on only the cache
    char head[SIZE_MD5_TEXT], tail[SIZE_MD5_TEXT];
    md5sum("data", 0, 1024, head);
    md5sum("data", 2047 * 1024, 1024, tail);
    exit(first == head && last == tail ? 0 : 1);
}

TEST_F(Digest, PrefetchOfManyChunksDoesNotStall)
{
    const std::string bytes = pattern_bytes(2048 * 1024, 9);
    write_file(path("data"), bytes);
    EXPECT_EXIT(prefetch_2048_chunks_then_exit(md5_of(bytes.substr(0, 1024)),
                                               md5_of(bytes.substr(2047 * 1024))),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(Digest, CommandNamingTheFileDropsItsDigests)
{
    make_file(path("data"), 2048, 7);
    digest("data", 0, 0);
    const std::string other = pattern_bytes(2048, 8);
    write_file(path("other"), other);
    // Same size, same inode, possibly the same time stamp.
    host_run("dd if=%s of=%s conv=notrunc" HOST_QUIET, "other", "data");
    EXPECT_EQ(digest("data", 0, 0), md5_of(other));
}

}  // namespace
