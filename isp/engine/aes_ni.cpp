// The AES-128 engine on the x86 AES instructions.  The round keys are the
// bytes of the shared key schedule, loaded once per call into registers; CBC
// encryption is serial by nature, so keeping them there is what makes it
// fast.  Only these functions are compiled for the AES instructions; the
// engine is offered only when the CPU reports them.  The trace hook stays in
// the portable loops: these keep the chained values in registers.
#include "engine/aes.h"

#if defined(__x86_64__) || defined(__i386__)

#include "engine/aes_runs.h"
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

// The shared loop's register form of one block.
struct narrow {
    typedef __m128i reg;
    static constexpr int BLOCKS = 1;
    AES_TARGET static reg broadcast(__m128i k) { return k; }
    AES_TARGET static reg xor_(reg a, reg b) { return _mm_xor_si128(a, b); }
    AES_TARGET static reg enc(reg a, reg k) { return _mm_aesenc_si128(a, k); }
    AES_TARGET static reg enc_last(reg a, reg k) { return _mm_aesenclast_si128(a, k); }
    AES_TARGET static reg load(const uint8_t *p) { return ::load(p); }
    AES_TARGET static void store(uint8_t *p, reg v) { ::store(p, v); }
    AES_TARGET static reg gather(const uint8_t *p, size_t) { return ::load(p); }
    AES_TARGET static void scatter(uint8_t *p, size_t, reg v) { ::store(p, v); }
};

// LANES chain runs of `stride` bytes each, lying one after the other from
// `src`, encrypted together (see aes_runs.h).
template <int LANES>
AES_TARGET void ni_cbc_encrypt_lanes(const round_keys &keys, const uint8_t *src,
                                     uint8_t *dst, size_t stride)
{
    wide_keys<narrow> lane_keys;
    widen<narrow>(keys, &lane_keys);
    encrypt_runs<narrow, LANES>(keys, lane_keys, src, dst, stride);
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
