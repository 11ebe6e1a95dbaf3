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

// LANES chain runs of `stride` bytes each, lying one after the other from
// `src`, encrypted together: one block of each run per step, so that the
// AES unit works on LANES independent blocks while each waits for its
// previous round.  The runs are staggered (see aes_x86.h).
template <int LANES>
AES_TARGET void ni_cbc_encrypt_lanes(const round_keys &keys, const uint8_t *src,
                                     uint8_t *dst, size_t stride)
{
    __m128i carried[LANES];
    encrypt_staggered_head(keys, src, dst, stride, LANES, carried);
    // Copied, so that the chain values can stay in registers in the loop.
    __m128i chain[LANES];
#pragma GCC unroll 8
    for (int l = 0; l < LANES; l++)
        chain[l] = carried[l];
    const size_t skewed = stride + STAGGER_BYTES;  // from a run's block to the next run's
    const size_t end = stride - STAGGER_BYTES * (LANES - 1);
    // Unrolled, so that the lanes' blocks stay in registers.
    for (size_t at = 0; at < end; at += AES_BLOCK_SIZE) {
        __m128i x[LANES];
#pragma GCC unroll 8
        for (int l = 0; l < LANES; l++)
            x[l] = _mm_xor_si128(_mm_xor_si128(chain[l], load(src + l * skewed + at)), keys.k[0]);
#pragma GCC unroll 9
        for (int r = 1; r < 10; r++)
#pragma GCC unroll 8
            for (int l = 0; l < LANES; l++)
                x[l] = _mm_aesenc_si128(x[l], keys.k[r]);
#pragma GCC unroll 8
        for (int l = 0; l < LANES; l++) {
            chain[l] = _mm_aesenclast_si128(x[l], keys.k[10]);
            store(dst + l * skewed + at, chain[l]);
        }
    }
#pragma GCC unroll 8
    for (int l = 0; l < LANES; l++)
        carried[l] = chain[l];
    encrypt_staggered_tail(keys, src, dst, stride, LANES, carried);
}

AES_TARGET void ni_cbc_encrypt_runs(const uint8_t *expanded_key, const uint8_t *src,
                                    uint8_t *dst, uint32_t length, uint32_t run_size)
{
    const round_keys keys = encrypt_keys(expanded_key);
    uint32_t full = length / run_size;
    size_t at = 0;
    for (; full >= 8; full -= 8, at += 8 * size_t(run_size))
        ni_cbc_encrypt_lanes<8>(keys, src + at, dst + at, run_size);
    if (full >= 4) {
        ni_cbc_encrypt_lanes<4>(keys, src + at, dst + at, run_size);
        full -= 4, at += 4 * size_t(run_size);
    }
    if (full >= 2) {
        ni_cbc_encrypt_lanes<2>(keys, src + at, dst + at, run_size);
        full -= 2, at += 2 * size_t(run_size);
    }
    if (full == 1) {
        ni_cbc_encrypt_lanes<1>(keys, src + at, dst + at, run_size);
        at += run_size;
    }
    const size_t rest = (length - at) & ~size_t(AES_BLOCK_SIZE - 1);
    if (rest > 0)  // the last, shorter run
        ni_cbc_encrypt_lanes<1>(keys, src + at, dst + at, rest);
}

AES_TARGET void ni_cbc_encrypt_segments(const uint8_t *expanded_key, const uint8_t *src,
                                        uint8_t *dst, uint32_t length)
{
    ni_cbc_encrypt_runs(expanded_key, src, dst, length, AES_SEGMENT_SIZE);
}

const aes_engine ni_engine = {
    "aes-ni", ni_encrypt, ni_decrypt, ni_cbc_encrypt_blocks, ni_cbc_decrypt_blocks,
    ni_cbc_encrypt_segments, ni_cbc_encrypt_runs,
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
