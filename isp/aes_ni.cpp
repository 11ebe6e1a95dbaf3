// The AES-128 engine on the x86 AES instructions.  The round keys are the
// bytes of the shared key schedule, loaded once per call into registers; CBC
// encryption is serial by nature, so keeping them there is what makes it
// fast.  Only these functions are compiled for the AES instructions; the
// engine is offered only when the CPU reports them.  The trace hook stays in
// the portable loops: these keep the chained values in registers.
#include "aes.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define AES_TARGET __attribute__((target("aes,sse2")))

namespace {

struct round_keys {
    __m128i k[11];
};

AES_TARGET round_keys encrypt_keys(const uint8_t *expanded_key)
{
    round_keys keys;
    for (int r = 0; r < 11; r++)
        keys.k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(expanded_key + 16 * r));
    return keys;
}

// The equivalent inverse cipher's schedule: round keys 9..1 pass through
// InvMixColumns.
AES_TARGET round_keys decrypt_keys(const uint8_t *expanded_key)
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

AES_TARGET inline __m128i decrypt_block(__m128i b, const round_keys &keys)
{
    b = _mm_xor_si128(b, keys.k[0]);
    for (int r = 1; r < 10; r++)
        b = _mm_aesdec_si128(b, keys.k[r]);
    return _mm_aesdeclast_si128(b, keys.k[10]);
}

AES_TARGET inline __m128i load(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

AES_TARGET inline void store(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

AES_TARGET void ni_encrypt(const uint8_t *in, const uint8_t *expanded_key, uint8_t *out)
{
    store(out, encrypt_block(load(in), encrypt_keys(expanded_key)));
}

AES_TARGET void ni_decrypt(const uint8_t *in, const uint8_t *expanded_key, uint8_t *out)
{
    store(out, decrypt_block(load(in), decrypt_keys(expanded_key)));
}

AES_TARGET void ni_cbc_encrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                                      uint8_t *dst, uint32_t blocks)
{
    const round_keys keys = encrypt_keys(expanded_key);
    __m128i chain = _mm_setzero_si128();
    for (uint32_t i = 0; i < blocks; i++, src += 16, dst += 16) {
        const __m128i x = _mm_xor_si128(chain, load(src));
        chain = encrypt_block(x, keys);
        store(dst, chain);
    }
}

AES_TARGET void ni_cbc_decrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                                      uint8_t *dst, uint32_t blocks)
{
    const round_keys keys = decrypt_keys(expanded_key);
    __m128i previous = _mm_setzero_si128();
    for (uint32_t i = 0; i < blocks; i++, src += 16, dst += 16) {
        const __m128i kept = load(src);
        store(dst, _mm_xor_si128(decrypt_block(kept, keys), previous));
        previous = kept;
    }
}

const aes_engine ni_engine = {
    "aes-ni", ni_encrypt, ni_decrypt, ni_cbc_encrypt_blocks, ni_cbc_decrypt_blocks,
};

} // namespace

const aes_engine *aes_ni_engine(void)
{
    static const bool cpu_has_aes = __builtin_cpu_supports("aes");
    return cpu_has_aes ? &ni_engine : nullptr;
}

#else

const aes_engine *aes_ni_engine(void)
{
    return nullptr;
}

#endif
