// What bounds the vaes-512 engine at the tool's job shape on this CPU, for
// bench/update on a CPU with VAES and AVX-512.  Prints, one line each:
//
//   clock GHZ              dependent 64-bit additions per nanosecond (one
//                          per cycle), the clock the figures below count in
//   aes BITS LAT PER_CYCLE one AES round on a register of BITS bits: cycles
//                          from its input to its output, and rounds started
//                          per cycle on 12 independent registers
//   ctr MEDIAN             MiB/s of OpenSSL's EVP aes-128-ctr on a 1 MiB
//                          buffer, timed in turn with the three below
//   registers MEDIAN       the engine's loop without memory: 16 chain runs
//                          in 4 registers, ten rounds a step, the next block
//                          folded into the last round's key, nothing loaded
//                          or stored
//   memory MEDIAN          the engine's loads and stores without its rounds:
//                          256 MiB in jobs of 16 staggered runs of 1 MiB, in
//                          place, one block of each run per step
//   cached MEDIAN          the engine on one 16 MiB job, again and again (it
//                          stays in the last-level cache, as a job just read
//                          and digested by the tool)
//
//   aes_ceiling <rounds>
#include "engine/aes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <immintrin.h>
#include <openssl/evp.h>
#include <vector>

#define WIDE __attribute__((target("aes,vaes,avx512f")))
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr size_t RUN = AES_SEGMENT_SIZE;
constexpr size_t SKEWED = RUN + 64;  // the engines' stagger of a cache line
constexpr size_t JOB = 16 * RUN;
constexpr size_t MEMORY = 256 * RUN;

// Seconds from a fixed point; the loops compiled for the wide instructions
// take their times with it (a lambda would not carry their target).
double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename Work> double seconds_of(Work work)
{
    const double start = now();
    work();
    return now() - start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double clock_ghz()
{
    constexpr long ADDS = 400000000;
    long x = 0;
    const double s = seconds_of([&] {
        for (long i = 0; i < ADDS / 8; i++)
            asm volatile("add $1,%0\n\tadd $1,%0\n\tadd $1,%0\n\tadd $1,%0\n\t"
                         "add $1,%0\n\tadd $1,%0\n\tadd $1,%0\n\tadd $1,%0" : "+r"(x));
    });
    return ADDS / s / 1e9;
}

// Blocks are taken out and keys broadcast in the masked forms, which fill
// nothing with undefined values.

// Eight rounds a loop: on one register (each waits for the one before) or
// on 12 (that many independent; the last four of the loop on the first).
#define ROUNDS_ON_ONE(R) \
    "vaesenc %%" R "1,%%" R "0,%%" R "0\n\tvaesenc %%" R "1,%%" R "0,%%" R "0\n\t" \
    "vaesenc %%" R "1,%%" R "0,%%" R "0\n\tvaesenc %%" R "1,%%" R "0,%%" R "0\n\t" \
    "vaesenc %%" R "1,%%" R "0,%%" R "0\n\tvaesenc %%" R "1,%%" R "0,%%" R "0\n\t" \
    "vaesenc %%" R "1,%%" R "0,%%" R "0\n\tvaesenc %%" R "1,%%" R "0,%%" R "0"
#define ROUNDS_ON_12(R) \
    "vaesenc %%" R "15,%%" R "2,%%" R "2\n\tvaesenc %%" R "15,%%" R "3,%%" R "3\n\t" \
    "vaesenc %%" R "15,%%" R "4,%%" R "4\n\tvaesenc %%" R "15,%%" R "5,%%" R "5\n\t" \
    "vaesenc %%" R "15,%%" R "6,%%" R "6\n\tvaesenc %%" R "15,%%" R "7,%%" R "7\n\t" \
    "vaesenc %%" R "15,%%" R "8,%%" R "8\n\tvaesenc %%" R "15,%%" R "9,%%" R "9\n\t" \
    "vaesenc %%" R "15,%%" R "10,%%" R "10\n\tvaesenc %%" R "15,%%" R "11,%%" R "11\n\t" \
    "vaesenc %%" R "15,%%" R "12,%%" R "12\n\tvaesenc %%" R "15,%%" R "13,%%" R "13"
#define CLOBBERED "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", \
    "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm15"
#define AES_FIGURES(BITS, R)                                                           \
    {                                                                                  \
        constexpr long LOOPS = 20000000;                                               \
        double start = now();                                                          \
        for (long i = 0; i < LOOPS; i++)                                               \
            asm volatile(ROUNDS_ON_ONE(R) ::: CLOBBERED);                              \
        const double one = now() - start;                                              \
        start = now();                                                                 \
        for (long i = 0; i < LOOPS; i++)                                               \
            asm volatile(ROUNDS_ON_12(R) ::: CLOBBERED);                               \
        const double twelve = now() - start;                                           \
        printf("aes %d %.2f %.2f\n", BITS, one * ghz * 1e9 / (8.0 * LOOPS),            \
               12.0 * LOOPS / (twelve * ghz * 1e9));                                   \
    }

WIDE void aes_figures(double ghz)
{
    AES_FIGURES(128, "xmm")
    AES_FIGURES(256, "ymm")
    AES_FIGURES(512, "zmm")
}

double ctr_rate()
{
    static std::vector<uint8_t> buffer(RUN, 1);
    static EVP_CIPHER_CTX *context;
    const uint8_t key[16] = {1}, iv[16] = {};
    if (!context) {
        context = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(context, EVP_aes_128_ctr(), nullptr, key, iv);
    }
    int out;
    return 256 / seconds_of([&] {
        for (int i = 0; i < 256; i++)
            EVP_EncryptUpdate(context, buffer.data(), &out, buffer.data(), int(buffer.size()));
    });
}

WIDE double registers_rate(const uint8_t *expanded_key)
{
    constexpr long STEPS = 4000000;
    __m512i k[11], x[4];
    for (int r = 0; r < 11; r++)
        k[r] = _mm512_maskz_broadcast_i32x4(0xffff, _mm_loadu_si128(
            reinterpret_cast<const __m128i *>(expanded_key + 16 * r)));
    const __m512i last = _mm512_xor_si512(k[10], k[0]);
    for (int v = 0; v < 4; v++)
        x[v] = k[v];
    const double start = now();
    for (long step = 0; step < STEPS; step++) {
#pragma GCC unroll 9
        for (int r = 1; r < 10; r++)
#pragma GCC unroll 4
            for (int v = 0; v < 4; v++)
                x[v] = _mm512_aesenc_epi128(x[v], k[r]);
#pragma GCC unroll 4
        for (int v = 0; v < 4; v++)
            x[v] = _mm512_aesenclast_epi128(x[v], last);
    }
    const double s = now() - start;
    asm volatile("" ::"v"(x[0]), "v"(x[1]), "v"(x[2]), "v"(x[3]));
    return STEPS * 256.0 / RUN / s;
}

WIDE __m128i block(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

WIDE void put(uint8_t *p, __m128i b)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), b);
}

WIDE double memory_rate(uint8_t *data)
{
    const __m512i key = _mm512_set1_epi32(0x5a);
    const double start = now();
    for (uint8_t *job = data; job < data + MEMORY; job += JOB)
        for (size_t at = 0; at < RUN - 16 * 64; at += AES_BLOCK_SIZE)
#pragma GCC unroll 4
            for (int v = 0; v < 4; v++) {
                uint8_t *p = job + 4 * v * SKEWED + at;
                __m512i b = _mm512_zextsi128_si512(block(p));
                b = _mm512_inserti32x4(b, block(p + SKEWED), 1);
                b = _mm512_inserti32x4(b, block(p + 2 * SKEWED), 2);
                b = _mm512_xor_si512(_mm512_inserti32x4(b, block(p + 3 * SKEWED), 3), key);
                put(p, _mm512_maskz_extracti32x4_epi32(0xf, b, 0));
                put(p + SKEWED, _mm512_maskz_extracti32x4_epi32(0xf, b, 1));
                put(p + 2 * SKEWED, _mm512_maskz_extracti32x4_epi32(0xf, b, 2));
                put(p + 3 * SKEWED, _mm512_maskz_extracti32x4_epi32(0xf, b, 3));
            }
    return MEMORY / double(RUN) / (now() - start);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc == 2 ? atoi(argv[1]) : 0;
    const aes_engine *engine = aes_offered_engine_named("vaes-512");
    if (rounds < 1 || !engine) {
        fprintf(stderr, "usage: %s <rounds>, on a CPU with VAES and AVX-512\n", argv[0]);
        return 2;
    }
    const double ghz = clock_ghz();
    printf("clock %.2f\n", ghz);
    aes_figures(ghz);

    std::vector<uint8_t> data(MEMORY, 0x5a);
    uint8_t key[AES_KEY_SIZE] = {1, 2, 3}, expanded[AES_EXPANDED_KEY_SIZE];
    aes_expand_key(key, expanded);
    std::vector<double> ctr, registers, memory, cached;
    for (int round = 0; round < rounds; round++) {
        ctr.push_back(ctr_rate());
        registers.push_back(registers_rate(expanded));
        memory.push_back(memory_rate(data.data()));
        cached.push_back(16 * double(JOB) / RUN / seconds_of([&] {
            for (int i = 0; i < 16; i++)
                engine->cbc_encrypt_segments(expanded, data.data(), data.data(), JOB);
        }));
    }
    printf("ctr %.1f\nregisters %.1f\nmemory %.1f\ncached %.1f\n", median(ctr), median(registers),
           median(memory), median(cached));
    return 0;
}
