// The block cipher and the chain loops, on every engine this CPU offers:
// the table engine, AES-NI, and the wide VAES forms where the CPU has them.
#include "engine/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

// An engine's own name as a test name: letters, digits and underscores.
static std::string engine_name(const aes_engine *engine)
{
    std::string name = engine->name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// gtest shows an engine by its name, not as an address; global, beside the
// engine type, where gtest looks for it.
static void PrintTo(const aes_engine *engine, std::ostream *os) { *os << engine_name(engine); }

namespace {

std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<uint8_t> random_bytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (auto &b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

std::vector<uint8_t> expand(const std::vector<uint8_t> &key)
{
    std::vector<uint8_t> expanded(AES_EXPANDED_KEY_SIZE);
    aes_expand_key(key.data(), expanded.data());
    return expanded;
}

// AES-128 CBC from the zero vector without padding, by OpenSSL's libcrypto:
// a reference that shares nothing with the engines.
std::vector<uint8_t> openssl_cbc(const std::vector<uint8_t> &key, const uint8_t *data,
                                 size_t length, bool encrypt)
{
    std::vector<uint8_t> out(length + AES_BLOCK_SIZE);
    const uint8_t zero_vector[16] = {};
    int written = 0, last = 0;
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    const bool done =
        context &&
        EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), zero_vector,
                          encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
        EVP_CipherUpdate(context, out.data(), &written, data, static_cast<int>(length)) == 1 &&
        EVP_CipherFinal_ex(context, out.data() + written, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    EXPECT_TRUE(done) << "OpenSSL's AES-128 CBC failed";
    out.resize(written + last);
    return out;
}

std::vector<const aes_engine *> available_engines()
{
    std::vector<const aes_engine *> engines{&aes_table_engine};
    for (const aes_engine *engine : {aes_ni_engine(), aes_vaes256_engine(), aes_vaes512_engine()})
        if (engine)
            engines.push_back(engine);
    return engines;
}

// FIPS-197 appendix C.1.
const std::vector<uint8_t> fips_key = from_hex("000102030405060708090a0b0c0d0e0f");
const std::vector<uint8_t> fips_plain = from_hex("00112233445566778899aabbccddeeff");
const std::vector<uint8_t> fips_cipher = from_hex("69c4e0d86a7b0430d8cdb78070b4c55a");

class AesEngine : public ::testing::TestWithParam<const aes_engine *> {};

TEST(AesKeySchedule, MatchesFips197)
{
    const auto expanded = expand(fips_key);
    // Round key 10 of C.1, and of the appendix A.1 key.
    EXPECT_EQ(std::vector<uint8_t>(expanded.begin() + 160, expanded.end()),
              from_hex("13111d7fe3944a17f307a78b4d2b30c5"));
    const auto a1 = expand(from_hex("2b7e151628aed2a6abf7158809cf4f3c"));
    EXPECT_EQ(std::vector<uint8_t>(a1.begin() + 16, a1.begin() + 32),
              from_hex("a0fafe1788542cb123a339392a6c7605"));
    EXPECT_EQ(std::vector<uint8_t>(a1.begin() + 160, a1.end()),
              from_hex("d014f9a8c9ee2589e13f0cc8b6630ca6"));
}

TEST_P(AesEngine, Fips197AppendixC1)
{
    const aes_engine &engine = *GetParam();
    const auto expanded = expand(fips_key);
    std::vector<uint8_t> block = fips_plain;
    engine.encrypt(block.data(), expanded.data(), block.data());  // in place
    EXPECT_EQ(block, fips_cipher);
    engine.decrypt(block.data(), expanded.data(), block.data());
    EXPECT_EQ(block, fips_plain);
}

TEST_P(AesEngine, OneChainBlockIsThePlainBlockEncryption)
{
    const aes_engine &engine = *GetParam();
    const auto expanded = expand(fips_key);
    std::vector<uint8_t> out(16);
    engine.cbc_encrypt_blocks(expanded.data(), fips_plain.data(), out.data(), 1);
    EXPECT_EQ(out, fips_cipher);
}

TEST_P(AesEngine, ChainRoundTripInPlace)
{
    const aes_engine &engine = *GetParam();
    const auto expanded = expand(random_bytes(16, 7));
    for (uint32_t blocks : {0u, 1u, 2u, 3u, 17u, 4096u}) {
        SCOPED_TRACE(blocks);
        const auto plain = random_bytes(16 * blocks + 16, blocks);
        auto data = plain;
        engine.cbc_encrypt_blocks(expanded.data(), data.data(), data.data(), blocks);
        if (blocks > 0) {
            EXPECT_NE(data, plain);
        }
        // The byte behind the run is untouched.
        EXPECT_TRUE(std::equal(data.end() - 16, data.end(), plain.end() - 16));
        engine.cbc_decrypt_blocks(expanded.data(), data.data(), data.data(), blocks);
        EXPECT_EQ(data, plain);
    }
}

// Runs of 1 MiB side by side: counts below, at and above the numbers of
// runs the engines take at once (AES-NI 8, 4, 2, 1; VAES 2 or 4 per
// register, in 8, 4, 2 or 1 registers), and a last run shorter than the
// others; each run is OpenSSL's chain of its MiB.
TEST_P(AesEngine, SegmentsAreEachTheChainRunOfTheirMebibyte)
{
    const aes_engine &engine = *GetParam();
    const auto key = random_bytes(16, 11);
    const auto expanded = expand(key);
    const uint32_t mib = 0x100000;
    for (uint32_t length : {16u, mib, 3 * mib, 8 * mib, 15 * mib + 1024, 17 * mib + 16,
                            47 * mib + 2048}) {
        SCOPED_TRACE(length);
        const auto plain = random_bytes(length, length / 16);
        std::vector<uint8_t> together(length), one_by_one;
        engine.cbc_encrypt_segments(expanded.data(), plain.data(), together.data(), length);
        for (uint32_t at = 0; at < length; at += mib) {
            const auto run = openssl_cbc(key, &plain[at], std::min(mib, length - at), true);
            one_by_one.insert(one_by_one.end(), run.begin(), run.end());
        }
        EXPECT_TRUE(together == one_by_one);
        auto in_place = plain;
        engine.cbc_encrypt_segments(expanded.data(), in_place.data(), in_place.data(), length);
        EXPECT_TRUE(in_place == one_by_one);
    }
}

// Runs of the smallest size the engines take, where the stagger of 32 runs
// side by side (VAES-512's largest group) leaves the least between its
// ends: counts around the groups, and a last shorter run; each run is
// OpenSSL's chain of its bytes.
TEST_P(AesEngine, RunsOfTheSmallestSizeAreEachTheirOwnChain)
{
    const aes_engine &engine = *GetParam();
    const auto key = random_bytes(16, 13);
    const auto expanded = expand(key);
    for (uint32_t runs : {1u, 7u, 16u, 32u, 45u}) {
        SCOPED_TRACE(runs);
        const uint32_t length = runs * MIN_CHAIN_RUN + 48;
        const auto plain = random_bytes(length, runs);
        std::vector<uint8_t> data = plain, one_by_one;
        engine.cbc_encrypt_runs(expanded.data(), data.data(), data.data(), length, MIN_CHAIN_RUN);
        for (uint32_t at = 0; at < length; at += MIN_CHAIN_RUN) {
            const auto run = openssl_cbc(key, &plain[at], std::min(MIN_CHAIN_RUN, length - at), true);
            one_by_one.insert(one_by_one.end(), run.begin(), run.end());
        }
        EXPECT_TRUE(data == one_by_one);
    }
}

// Each block is chained to the cipher text before it, as OpenSSL's CBC
// does, both ways.
TEST_P(AesEngine, ChainLinksEachBlockToTheCipherTextBeforeIt)
{
    const aes_engine &engine = *GetParam();
    const auto expanded = expand(fips_key);
    // Block counts below, at and around the 8 or 16 blocks that VAES
    // decrypts at once.
    for (uint32_t blocks : {1u, 2u, 4u, 7u, 8u, 16u, 33u, 1000u}) {
        SCOPED_TRACE(blocks);
        const auto plain = random_bytes(16 * blocks, 3 + blocks);
        std::vector<uint8_t> chained(plain.size()), back(plain.size());
        engine.cbc_encrypt_blocks(expanded.data(), plain.data(), chained.data(), blocks);
        EXPECT_EQ(chained, openssl_cbc(fips_key, plain.data(), plain.size(), true));
        engine.cbc_decrypt_blocks(expanded.data(), chained.data(), back.data(), blocks);
        EXPECT_EQ(back, openssl_cbc(fips_key, chained.data(), chained.size(), false));
    }
}

INSTANTIATE_TEST_SUITE_P(, AesEngine, ::testing::ValuesIn(available_engines()),
                         [](const auto &info) { return engine_name(info.param); });

TEST(AesEngines, AgreeOnRandomData)
{
    const aes_engine *ni = aes_ni_engine();
    if (!ni)
        GTEST_SKIP() << "this CPU has no AES instructions";
    for (unsigned seed = 0; seed < 8; seed++) {
        const auto expanded = expand(random_bytes(16, 100 + seed));
        const auto data = random_bytes(16 * 257, seed);
        std::vector<uint8_t> a(data.size()), b(data.size());
        aes_table_engine.cbc_encrypt_blocks(expanded.data(), data.data(), a.data(), 257);
        ni->cbc_encrypt_blocks(expanded.data(), data.data(), b.data(), 257);
        EXPECT_EQ(a, b);
        aes_table_engine.cbc_decrypt_blocks(expanded.data(), data.data(), a.data(), 257);
        ni->cbc_decrypt_blocks(expanded.data(), data.data(), b.data(), 257);
        EXPECT_EQ(a, b);
    }
}

// The CPU's own report, not the probe under test, says which engines are
// offered; the plain functions use one of them, whichever was chosen.
TEST(AesEngines, TheCpuOffersTheEnginesOfItsInstructions)
{
    __builtin_cpu_init();
    const bool aes = __builtin_cpu_supports("aes");
    const bool vaes = aes && __builtin_cpu_supports("vaes");
    EXPECT_EQ(aes_ni_engine() != nullptr, aes);
    EXPECT_EQ(aes_vaes512_engine() != nullptr, vaes && __builtin_cpu_supports("avx512f"));
    EXPECT_EQ(aes_vaes256_engine() != nullptr, vaes && __builtin_cpu_supports("avx2"));
    const std::vector<const aes_engine *> offered = available_engines();
    EXPECT_NE(std::find(offered.begin(), offered.end(), &aes_active_engine()), offered.end())
        << aes_active_engine().name;
    const auto expanded = expand(fips_key);
    std::vector<uint8_t> out(16);
    aes_encrypt(fips_plain.data(), expanded.data(), out.data());
    EXPECT_EQ(out, fips_cipher);
    aes_decrypt(out.data(), expanded.data(), out.data());
    EXPECT_EQ(out, fips_plain);
}

} // namespace
