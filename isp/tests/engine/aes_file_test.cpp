// In-place file encryption: 1 MiB chain runs from the zero vector, checked
// against the openssl command line run on each MiB.
#include "engine/aes.h"
#include "tests/support/test_support.h"
#include "tests/support/update_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks file and in-memory CBC encryption against an independent implementation. A fixture helper
// encrypts a generated file in place and hands back both texts; the tests then cut these at 1 MiB
// boundaries, since each run starts again from a zero vector. Expected cipher text comes from the
// openssl program, from a single block encryption, or from decrypting back to the plain text. The
// last test covers the error path of a file that doesn't exist.
const std::string key_hex = "2b7e151628aed2a6abf7158809cf4f3c";

// The chain run length the unit's "aes dec" expects: 1 MiB.
constexpr size_t MIB = 0x100000;

// Encrypts one run on its own. The input must be a multiple of 16 bytes because -nopad adds no
// padding block, which also keeps the cipher text as long as the plain text.
std::string openssl_segment(const std::string &dir, const std::string &plain)
{
    write_file(dir + "/openssl_in", plain);
    const std::string command = "openssl enc -aes-128-cbc -nopad -K " + key_hex +
                                " -iv 00000000000000000000000000000000 -in '" + dir +
                                "/openssl_in' -out '" + dir + "/openssl_out'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const std::string cipher = read_file(dir + "/openssl_out");
    // Both files must go before the caller lists the folder, where it accepts nothing but "piece".
    std::remove((dir + "/openssl_in").c_str());
    std::remove((dir + "/openssl_out").c_str());
    return cipher;
}

class AesFileTest : public InTempDirTest {
protected:
    // Encrypts a pattern file of `size` bytes; returns plain and cipher text.
    std::pair<std::string, std::string> encrypt(size_t size)
    {
        const std::string plain = pattern_bytes(size, static_cast<unsigned>(size));
        write_file(path("piece"), plain);
        const std::string key = key_bytes(key_hex);
        // The bare name reaches the file written through path() only while the working directory
        // is the test's folder. EXPECT is used because ASSERT can't return from a function with a
        // result.
        EXPECT_EQ(aes_cbc_encrypt_file("piece", reinterpret_cast<const uint8_t *>(key.data())), 0);
        return {plain, read_file(path("piece"))};
    }
};

TEST_F(AesFileTest, EachMebibyteIsTheOpensslChainRunOfIt)
{
    for (size_t size : {size_t(0), size_t(16), size_t(0x400), MIB, MIB + 16, 2 * MIB + 0x400}) {
        SCOPED_TRACE(size);
        const auto [plain, cipher] = encrypt(size);
        ASSERT_EQ(cipher.size(), plain.size());
        // At MIB + 16 this compares segments at 0 and 1048576, and substr cuts the second to 16
        // bytes. Size 0 skips the loop, leaving the length and folder checks.
        for (size_t at = 0; at < size; at += MIB)
            EXPECT_EQ(cipher.substr(at, MIB), openssl_segment(dir, plain.substr(at, MIB)))
                << "segment at " << at;
        // The file keeps its name; the moved plain text is gone.
        EXPECT_EQ(list_folder(dir), std::vector<std::string>{"piece"});
    }
}

// Nine runs (more than the eight the AES instructions take side by side)
// and a short last one, encrypted together in memory.
TEST_F(AesFileTest, SegmentsInMemoryAreTheOpensslChainRuns)
{
    const size_t length = 9 * MIB + 0x400;
    const std::string plain = pattern_bytes(length, 21);
    const std::string key = key_bytes(key_hex);
    uint8_t expanded[AES_EXPANDED_KEY_SIZE];
    aes_expand_key(reinterpret_cast<const uint8_t *>(key.data()), expanded);
    std::string cipher = plain;
    uint8_t *data = reinterpret_cast<uint8_t *>(&cipher[0]);
    // Source and destination are the same buffer, so this covers in-place work; `plain` stays
    // untouched for the comparison.
    aes_cbc_encrypt_segments(expanded, data, data, static_cast<uint32_t>(length));
    for (size_t at = 0; at < length; at += MIB)
        EXPECT_TRUE(cipher.substr(at, MIB) == openssl_segment(dir, plain.substr(at, MIB)))
            << "segment at " << at;
}

TEST_F(AesFileTest, TheLastBlockAfterAFullSegmentIsAPlainBlockEncryption)
{
    const auto [plain, cipher] = encrypt(MIB + 16);
    uint8_t expanded[AES_EXPANDED_KEY_SIZE], block[16];
    aes_expand_key(reinterpret_cast<const uint8_t *>(key_bytes(key_hex).data()), expanded);
    // With a zero vector the first XOR changes nothing, so a 16-byte run equals the bare block
    // cipher.
    aes_encrypt(reinterpret_cast<const uint8_t *>(plain.data()) + MIB, expanded, block);
    EXPECT_EQ(cipher.substr(MIB), std::string(reinterpret_cast<char *>(block), 16));
}

TEST_F(AesFileTest, OnlySegmentWiseDecryptionRestoresAFileOfSeveralRuns)
{
    const auto [plain, cipher] = encrypt(2 * MIB);
    const std::string key = key_bytes(key_hex);
    EXPECT_EQ(decrypt_runs(cipher, key, MIB), plain);

    // Treating both runs as one chain XORs block 65536 with the preceding cipher block instead of
    // zero. Only those 16 bytes come out wrong, as CBC decryption of a later block needs just its
    // own and the previous cipher block.
    const std::string one_run = decrypt_runs(cipher, key, cipher.size());
    EXPECT_EQ(one_run.substr(0, MIB), plain.substr(0, MIB));
    EXPECT_NE(one_run.substr(MIB, 16), plain.substr(MIB, 16));
    EXPECT_EQ(one_run.substr(MIB + 16), plain.substr(MIB + 16));
}

// The plain text is moved aside into the folder of temporary files (under
// /tmp here); from another file system that move is a copy.
TEST_F(AesFileTest, AFileOnAnotherFileSystemIsEncryptedTheSame)
{
    char other[] = "/dev/shm/isp_test_XXXXXX";
    struct stat shm, here;
    if (stat("/dev/shm", &shm) != 0 || stat(dir.c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || !mkdtemp(other))
        GTEST_SKIP() << "no second file system beside " << dir;
    const std::string piece = std::string(other) + "/piece";
    const auto [plain, cipher] = encrypt(MIB + 0x400);
    write_file(piece, plain);
    const std::string key = key_bytes(key_hex);
    EXPECT_EQ(aes_cbc_encrypt_file(piece.c_str(), reinterpret_cast<const uint8_t *>(key.data())),
              0);
    EXPECT_EQ(read_file(piece), cipher);
    EXPECT_EQ(list_folder(other), std::vector<std::string>{"piece"});
    std::remove(piece.c_str());
    rmdir(other);
}

TEST_F(AesFileTest, AMissingFileIsReported)
{
    const std::string key = key_bytes(key_hex);
    testing::internal::CaptureStdout();
    const int result = aes_cbc_encrypt_file("absent", reinterpret_cast<const uint8_t *>(key.data()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_NE(out.find("Error: isp: 286"), std::string::npos) << out;
}

} // namespace
