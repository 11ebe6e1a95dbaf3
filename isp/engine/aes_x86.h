// What the engines on the x86 AES instructions share: the round keys of the
// shared key schedule in registers, for encryption and for the equivalent
// inverse cipher.  Included only by those engines' files.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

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

#endif
