#include "engine/digest.h"
#include "engine/md5_lanes.h"
#include "host/host_command.h"
#include "isp.h"
#include "tests/support/test_support.h"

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

// Whole file, whole KiB ranges, odd ranges, a range past the end (the bytes
// that are there), one beyond the end, and a range covering the whole file.
const range_case range_cases[] = {
    {0, 0}, {0, 1024}, {2048, 4096}, {2048, 100}, {4096, 5000},
    {6144, 4096}, {8192, 1024}, {0, 7000},
};

TEST_F(Digest, RangesOfASmallFile)
{
    const std::string bytes = pattern_bytes(7000, 3);
    write_file(path("data"), bytes);
    for (const range_case &c : range_cases) {
        const std::string expected =
            c.size == 0 ? md5_of(bytes)
                        : md5_of(c.offset < bytes.size() ? bytes.substr(c.offset, c.size) : "");
        EXPECT_EQ(digest("data", c.offset, c.size), expected) << c.offset << "+" << c.size;
    }
    EXPECT_EQ(list_folder(dir), std::vector<std::string>{"data"}) << "no temporary files";
}

// Files around the 2 MiB pieces the digests are cut into, against the host
// md5sum: the whole file, and its second half from a KiB boundary.
TEST_F(Digest, FilesOfManySizesMatchTheHostMd5sum)
{
    for (size_t size : {size_t(0), size_t(1024), size_t(0x200000), size_t(0x200000 + 1024),
                        size_t(5 * 0x200000 + 1000)}) {
        SCOPED_TRACE(size);
        const std::string bytes = pattern_bytes(size, (unsigned)size + 1);
        const std::string name = "file" + std::to_string(size);
        write_file(path(name), bytes);
        EXPECT_EQ(digest(name.c_str(), 0, 0), md5_of(bytes));
        const uint32_t half = (uint32_t)(size / 2 / 1024 * 1024);
        EXPECT_EQ(digest(name.c_str(), half, (uint32_t)(size - half)),
                  md5_of(bytes.substr(half)));
    }
}

TEST_F(Digest, NameThatMd5sumEscapes)
{
    const std::string bytes = pattern_bytes(3000, 4);
    write_file(path("back\\slash"), bytes);
    EXPECT_EQ(digest("back\\slash", 0, 0), md5_of(bytes));
}

TEST_F(Digest, Failures)
{
    make_file(path("data"), 4096);
    EXPECT_ISP_FAILS(digest("data", 1536, 1024), "Error: isp: 396\n");
    EXPECT_ISP_FAILS(digest("missing", 0, 0), "Error: isp: 387\n");
    EXPECT_ISP_FAILS(digest("missing", 1024, 1024), "Error: isp: 415\n");
    // Its size says 0, and reading it fails.
    EXPECT_ISP_FAILS(digest("/proc/self/mem", 0, 0), "Error: isp: 387\n");
}

// Whole-file and chunk digests of several files from one prefetch (many
// more pieces than workers), then read back through md5sum.
TEST_F(Digest, PrefetchedDigestsAreTheHostOnes)
{
    const std::string big = pattern_bytes(4 * 0x200000 + 3 * 1024, 5);
    write_file(path("big"), big);
    const std::string small = pattern_bytes(5000, 6);
    write_file(path("-small"), small);
    const std::string ranged = pattern_bytes(7 * 1024, 7);
    write_file(path("ranged"), ranged);
    md5_request requests[] = {
        {"big", 0, 0, MAX_DIGEST_CHUNK, true},
        {"-small", 0, 0, 2048, true},
        {"ranged", 1024, 5 * 1024, 2048},
        {"missing", 0, 0},
        {"big", 1536, 10},
    };
    md5sum_prefetch(requests, std::size(requests));

    EXPECT_EQ(digest("big", 0, 0), md5_of(big));
    for (uint32_t at = 0; at < big.size(); at += MAX_DIGEST_CHUNK) {
        const uint32_t length = std::min<uint32_t>(MAX_DIGEST_CHUNK, big.size() - at);
        EXPECT_EQ(digest("big", at, length), md5_of(big.substr(at, length))) << at;
    }
    EXPECT_EQ(digest("-small", 0, 0), md5_of(small));
    EXPECT_EQ(digest("-small", 0, 2048), md5_of(small.substr(0, 2048)));
    EXPECT_EQ(digest("-small", 4096, 904), md5_of(small.substr(4096)));
    EXPECT_EQ(digest("ranged", 1024, 2048), md5_of(ranged.substr(1024, 2048)));
    EXPECT_EQ(digest("ranged", 5120, 1024), md5_of(ranged.substr(5120, 1024)));
    EXPECT_EQ(list_folder(dir), (std::vector<std::string>{"-small", "big", "ranged"}));
}

// 2048 chunks and the whole-file digest from one read: every worker waits
// for the piece before its own to be folded into the whole-file digest,
// which must never stall.  Ends the process with status 0 when the
// digests are right.
void prefetch_2048_chunks_then_exit(const std::string &whole, const std::string &first,
                                    const std::string &last)
{
    alarm(30);
    const md5_request request = {"data", 0, 0, 1024, true};
    md5sum_prefetch(&request, 1);
    char all[SIZE_MD5_TEXT], head[SIZE_MD5_TEXT], tail[SIZE_MD5_TEXT];
    md5sum("data", 0, 0, all);
    md5sum("data", 0, 1024, head);
    md5sum("data", 2047 * 1024, 1024, tail);
    exit(whole == all && first == head && last == tail ? 0 : 1);
}

TEST_F(Digest, PrefetchOfManyChunksDoesNotStall)
{
    const std::string bytes = pattern_bytes(2048 * 1024, 9);
    write_file(path("data"), bytes);
    EXPECT_EXIT(prefetch_2048_chunks_then_exit(md5_of(bytes), md5_of(bytes.substr(0, 1024)),
                                               md5_of(bytes.substr(2047 * 1024))),
                ::testing::ExitedWithCode(0), "");
}

TEST_F(Digest, ChangedFilesAreDigestedAnew)
{
    make_file(path("data"), 2048, 7);
    digest("data", 0, 0);
    const std::string other = pattern_bytes(2048, 8);
    write_file(path("other"), other);
    // Same size, same inode, possibly the same time stamp.
    host_run("dd if=%s of=%s conv=notrunc" HOST_QUIET, "other", "data");
    EXPECT_EQ(digest("data", 0, 0), md5_of(other));

    const std::string third = pattern_bytes(4096, 9);
    write_file(path("third"), third);
    ASSERT_EQ(rename(path("third").c_str(), path("data").c_str()), 0);
    EXPECT_EQ(digest("data", 0, 0), md5_of(third));
}

}  // namespace

namespace {

std::string hex_of(const uint8_t digest[16])
{
    char text[33];
    for (int i = 0; i < 16; i++)
        snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// Each lane against the one-message digest, for every number of lanes in
// use and lengths around the padding block.
TEST(Md5Lanes, EachLaneIsTheDigestOfItsMessage)
{
    if (!md5_lanes_available())
        GTEST_SKIP() << "this CPU has no vector lanes for MD5";
    for (size_t length : {size_t(0), size_t(64), size_t(128), size_t(0x200000)}) {
        for (int count = 1; count <= MD5_LANES; count++) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + std::to_string(count) + " lanes");
            std::vector<std::string> data;
            const uint8_t *messages[MD5_LANES];
            for (int l = 0; l < count; l++)
                data.push_back(pattern_bytes(length, 40 + l));
            for (int l = 0; l < count; l++)
                messages[l] = reinterpret_cast<const uint8_t *>(data[l].data());
            uint8_t digests[MD5_LANES][16];
            md5_lanes(messages, count, length, digests);
            for (int l = 0; l < count; l++) {
                char expected[SIZE_MD5_TEXT];
                md5_of_bytes(data[l].data(), length, expected);
                EXPECT_EQ(hex_of(digests[l]), expected) << "lane " << l;
            }
        }
    }
}

}  // namespace
