// MD5 (RFC 1321) on eight messages at once with AVX2: lane l of every
// register holds the state of message l, the 16 words of each message's
// block are transposed into 16 registers, and the 64 steps run once for all
// eight.
#include "engine/md5_lanes.h"

#include <cstring>
#include <openssl/evp.h>

#if defined(__x86_64__)

#include <immintrin.h>

// Computes the MD5 digests of up to eight messages of equal length in one pass. lanes_avx2 walks
// all messages in step: for each 64-byte block load_words gathers the words by way of transpose,
// and compress updates the shared lane_state; a common padding block then closes them all.
// md5_lanes does not test the CPU itself, so md5_lanes_available has to be asked first. On other
// architectures the same two functions report no lanes and digest through OpenSSL. The attribute
// lets just the marked functions use AVX2 while the rest is built for the general target.
#define LANES_TARGET __attribute__((target("avx2")))

namespace {

constexpr uint32_t step_constant[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// The row is the round and the column the step modulo 4: step 21 is in round 1, column 1, and
// rotates by 9.
constexpr int rotation[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Each register holds one state word for eight messages; 32-bit additions don't carry from one
// lane into the next.
struct lane_state {
    __m256i a, b, c, d;
};

LANES_TARGET inline __m256i rotate_left(__m256i x, int s)
{
    // AVX2 has no rotate for 32-bit elements, so two shifts are joined. s must lie between 1 and
    // 31.
    return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
}

// Eight rows of eight words become eight registers of one word each.
LANES_TARGET inline void transpose(const __m256i row[8], __m256i *word)
{
    // The unpack instructions work inside each 128-bit half. After both stages u[i] holds word i
    // of rows 0 to 3 in its low half and word i + 4 in its high half; u[i + 4] holds the same for
    // rows 4 to 7.
    __m256i t[8], u[8];
    for (int i = 0; i < 4; i++) {
        t[2 * i] = _mm256_unpacklo_epi32(row[2 * i], row[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi32(row[2 * i], row[2 * i + 1]);
    }
    for (int i = 0; i < 2; i++) {
        u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
        u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
        u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int i = 0; i < 4; i++) {
        // 0x20 joins the two low halves into word i, and 0x31 the two high halves into word i + 4.
        word[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        word[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

LANES_TARGET __attribute__((always_inline)) inline void load_words(const uint8_t *const block[MD5_LANES], __m256i word[16])
{
    // The first 32 bytes of each block give words 0 to 7, the second 32 give words 8 to 15. The
    // loads are unaligned, so messages may start at any address.
    for (int half = 0; half < 2; half++) {
        __m256i row[8];
        for (int l = 0; l < 8; l++)
            row[l] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block[l] + 32 * half));
        transpose(row, word + 8 * half);
    }
}

LANES_TARGET inline void compress(lane_state &state, const __m256i word[16])
{
    __m256i a = state.a, b = state.b, c = state.c, d = state.d;
    const __m256i ones = _mm256_set1_epi32(-1);
    // Unrolled, every step's function, word, constant and rotation are
    // fixed.
#pragma GCC unroll 64
    for (int i = 0; i < 64; i++) {
        __m256i f;
        int g;
        const int round = i / 16;
        if (round == 0) {
            // Picks the bit of c where b is 1 and that of d where b is 0, without needing a
            // complement. The next round makes the same choice with d selecting between b and c.
            f = _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d)));
            g = i;
        } else if (round == 1) {
            f = _mm256_xor_si256(c, _mm256_and_si256(d, _mm256_xor_si256(b, c)));
            // Each round takes the 16 words in another order: step 16 uses word 1, step 17 word 6.
            g = (5 * i + 1) % 16;
        } else if (round == 2) {
            f = _mm256_xor_si256(_mm256_xor_si256(b, c), d);
            g = (3 * i + 5) % 16;
        } else {
            // The exclusive or with all ones stands for the complement of d.
            f = _mm256_xor_si256(c, _mm256_or_si256(b, _mm256_xor_si256(d, ones)));
            g = (7 * i) % 16;
        }
        __m256i sum = _mm256_add_epi32(_mm256_add_epi32(a, f),
                                       _mm256_add_epi32(word[g],
                                                        _mm256_set1_epi32((int)step_constant[i])));
        // The order matters: each variable is copied before it is overwritten, and sum has already
        // taken in the old a. The last line still adds to the old b.
        a = d;
        d = c;
        c = b;
        b = _mm256_add_epi32(b, rotate_left(sum, rotation[round][i % 4]));
    }
    // The state from before the block is added back in, and the result is the starting point for
    // the next block.
    state.a = _mm256_add_epi32(state.a, a);
    state.b = _mm256_add_epi32(state.b, b);
    state.c = _mm256_add_epi32(state.c, c);
    state.d = _mm256_add_epi32(state.d, d);
}

LANES_TARGET void lanes_avx2(const uint8_t *const messages[], int count, size_t length,
                             uint8_t digests[][16])
{
    lane_state state = {_mm256_set1_epi32(0x67452301), _mm256_set1_epi32((int)0xefcdab89),
                        _mm256_set1_epi32((int)0x98badcfe), _mm256_set1_epi32(0x10325476)};
    // Unused lanes repeat the first message.
    const uint8_t *block[MD5_LANES];
    // With a count of 3, lanes 3 to 7 read messages[0] again, so count must be at least 1; their
    // results are dropped at the end.
    for (int l = 0; l < MD5_LANES; l++)
        block[l] = messages[l < count ? l : 0];
    __m256i word[16];
    // Whole blocks only: a length that is not a multiple of 64 would make the last load read past
    // the messages. A length of 0 goes straight to the padding.
    for (size_t at = 0; at < length; at += 64) {
        // Eight streams are more than the hardware prefetcher follows.
        for (int l = 0; l < MD5_LANES; l++)
            _mm_prefetch(reinterpret_cast<const char *>(block[l] + 1024), _MM_HINT_T0);
        load_words(block, word);
        compress(state, word);
        for (int l = 0; l < MD5_LANES; l++)
            block[l] += 64;
    }
    // All messages have the same length, so the same padding block ends
    // each of them.
    uint8_t padding[64] = {0x80};
    // MD5 ends with the length in bits, low byte first, which is how x86 stores it: 2 MiB gives
    // 0x1000000. As the data fill whole blocks, the 0x80 mark, the zeros and the length fit in one
    // block.
    const uint64_t bits = (uint64_t)length * 8;
    memcpy(padding + 56, &bits, 8);
    for (int l = 0; l < MD5_LANES; l++)
        block[l] = padding;
    load_words(block, word);
    compress(state, word);

    // out[w][l] is state word w of message l, so each digest is collected down a column. Only
    // count digests are written.
    uint32_t out[4][MD5_LANES];
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[0]), state.a);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[1]), state.b);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[2]), state.c);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out[3]), state.d);
    for (int l = 0; l < count; l++)
        for (int w = 0; w < 4; w++)
            memcpy(digests[l] + 4 * w, &out[w][l], 4);
}

}  // namespace

bool md5_lanes_available(void)
{
    // The CPU is asked once, on the first call, and the answer is kept.
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

void md5_lanes(const uint8_t *const messages[], int count, size_t length,
               uint8_t digests[][16])
{
    lanes_avx2(messages, count, length, digests);
}

#else

// Without the vector lanes the messages are digested one after the other.
bool md5_lanes_available(void)
{
    return false;
}

void md5_lanes(const uint8_t *const messages[], int count, size_t length,
               uint8_t digests[][16])
{
    // OpenSSL does its own padding, so this path depends neither on the multiple of 64 nor on the
    // limit of eight messages.
    for (int l = 0; l < count; l++)
        EVP_Digest(messages[l], length, digests[l], nullptr, EVP_md5(), nullptr);
}

#endif
