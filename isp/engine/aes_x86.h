// What the engines on the x86 AES instructions share: the round keys of the
// shared key schedule in registers, for encryption and for the equivalent
// inverse cipher, one block's encryption, and the staggered order in which
// they work on chain runs side by side.  Included only by those engines'
// files.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include "engine/aes.h"

#include <cstddef>
#include <cstdint>
#include <immintrin.h>

#define AES_TARGET __attribute__((target("aes,sse2")))

struct round_keys {
    __m128i k[11];
};

AES_TARGET inline round_keys encrypt_keys(const uint8_t *expanded_key)
{
    round_keys keys;
    for (int r = 0; r < 11; r++)
        keys.k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(expanded_key + 16 * r));
    return keys;
}

// The equivalent inverse cipher's schedule: round keys 9..1 pass through
// InvMixColumns.
AES_TARGET inline round_keys decrypt_keys(const uint8_t *expanded_key)
{
    const round_keys e = encrypt_keys(expanded_key);
    round_keys keys;
    keys.k[0] = e.k[10];
    for (int r = 1; r < 10; r++)
        keys.k[r] = _mm_aesimc_si128(e.k[10 - r]);
    keys.k[10] = e.k[0];
    return keys;
}

AES_TARGET inline __m128i encrypt_block(__m128i b, const round_keys &keys)
{
    b = _mm_xor_si128(b, keys.k[0]);
    for (int r = 1; r < 10; r++)
        b = _mm_aesenc_si128(b, keys.k[r]);
    return _mm_aesenclast_si128(b, keys.k[10]);
}

// Chain runs worked on side by side are staggered: at each step of the
// loop, run k is k cache lines further into its run than run 0.  Runs lie
// 1 MiB apart, so unstaggered their current lines would all fall into one
// cache set, and more runs than the cache has ways would evict each
// other's lines at every block; staggered, the lines are (1 MiB + 64 B)
// apart, each in a set of its own.
#define STAGGER_BYTES 64
#define STAGGER_BLOCKS (STAGGER_BYTES / AES_BLOCK_SIZE)
// Runs of MIN_CHAIN_RUN bytes and more fit the stagger: 32 runs side by
// side, the most the engines take at once, are 31 lines apart.
static_assert(MIN_CHAIN_RUN >= 31 * STAGGER_BYTES + AES_BLOCK_SIZE, "runs too short to stagger");

// The blocks of `runs` chain runs of `stride` bytes from `src` that the
// staggered loop leaves: before it, each run's first STAGGER_BYTES * k
// bytes (so that chain[k] then holds run k's chain value at byte
// STAGGER_BYTES * k), and after it the rest of each run, from the chain
// values it left in chain[].  Both go staggered too, several runs at once.
void encrypt_staggered_head(const round_keys &keys, const uint8_t *src, uint8_t *dst,
                            size_t stride, int runs, __m128i *chain);
void encrypt_staggered_tail(const round_keys &keys, const uint8_t *src, uint8_t *dst,
                            size_t stride, int runs, __m128i *chain);

#endif
