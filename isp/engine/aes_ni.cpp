// The AES-128 engine on the x86 AES instructions.  The round keys are the
// bytes of the shared key schedule, loaded once per call into registers; CBC
// encryption is serial by nature, so keeping them there is what makes it
// fast.  Only these functions are compiled for the AES instructions; the
// engine is offered only when the CPU reports them.  The trace hook stays in
// the portable loops: these keep the chained values in registers.
#include "engine/aes.h"

#if defined(__x86_64__) || defined(__i386__)

#include "engine/aes_x86.h"

namespace {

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

// LANES chain runs of `blocks` blocks each, lying one after the other from
// `src`, encrypted together: one block of each run per step, so that the
// AES unit works on LANES independent blocks while each waits for its
// previous round.
template <int LANES>
AES_TARGET void ni_cbc_encrypt_lanes(const round_keys &keys, const uint8_t *src,
                                     uint8_t *dst, uint32_t blocks)
{
    const size_t stride = size_t(blocks) * AES_BLOCK_SIZE;
    __m128i chain[LANES];
#pragma GCC unroll 8
    for (int l = 0; l < LANES; l++)
        chain[l] = _mm_setzero_si128();
    // Unrolled, so that the lanes' blocks stay in registers.
    for (size_t at = 0; at < stride; at += AES_BLOCK_SIZE) {
        __m128i x[LANES];
#pragma GCC unroll 8
        for (int l = 0; l < LANES; l++)
            x[l] = _mm_xor_si128(_mm_xor_si128(chain[l], load(src + l * stride + at)), keys.k[0]);
#pragma GCC unroll 9
        for (int r = 1; r < 10; r++)
#pragma GCC unroll 8
            for (int l = 0; l < LANES; l++)
                x[l] = _mm_aesenc_si128(x[l], keys.k[r]);
#pragma GCC unroll 8
        for (int l = 0; l < LANES; l++) {
            chain[l] = _mm_aesenclast_si128(x[l], keys.k[10]);
            store(dst + l * stride + at, chain[l]);
        }
    }
}

AES_TARGET void ni_cbc_encrypt_segments(const uint8_t *expanded_key, const uint8_t *src,
                                        uint8_t *dst, uint32_t length)
{
    const round_keys keys = encrypt_keys(expanded_key);
    const uint32_t blocks = AES_SEGMENT_SIZE / AES_BLOCK_SIZE;
    uint32_t full = length / AES_SEGMENT_SIZE;
    size_t at = 0;
    for (; full >= 8; full -= 8, at += 8 * size_t(AES_SEGMENT_SIZE))
        ni_cbc_encrypt_lanes<8>(keys, src + at, dst + at, blocks);
    if (full >= 4) {
        ni_cbc_encrypt_lanes<4>(keys, src + at, dst + at, blocks);
        full -= 4, at += 4 * size_t(AES_SEGMENT_SIZE);
    }
    if (full >= 2) {
        ni_cbc_encrypt_lanes<2>(keys, src + at, dst + at, blocks);
        full -= 2, at += 2 * size_t(AES_SEGMENT_SIZE);
    }
    if (full == 1) {
        ni_cbc_encrypt_lanes<1>(keys, src + at, dst + at, blocks);
        at += AES_SEGMENT_SIZE;
    }
    if (at < length)  // the last, shorter run
        ni_cbc_encrypt_lanes<1>(keys, src + at, dst + at,
                                uint32_t((length - at) / AES_BLOCK_SIZE));
}

const aes_engine ni_engine = {
    "aes-ni", ni_encrypt, ni_decrypt, ni_cbc_encrypt_blocks, ni_cbc_decrypt_blocks,
    ni_cbc_encrypt_segments,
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
