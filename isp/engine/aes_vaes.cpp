// The AES-128 engines on the wide forms of the AES instructions (VAES): one
// instruction works on the blocks of several chain runs at once, two in a
// 256-bit register (with AVX2), four in a 512-bit one (with AVX-512).  They
// widen what can be done side by side: the chain runs of a file's 1 MiB
// segments and the blocks of a CBC decryption.  CBC encryption of a single
// run is serial, so the engines use the AES-NI engine's loop for it and for
// single blocks.  Each engine is offered only when the CPU reports its
// instructions.
#include "engine/aes.h"

#if defined(__x86_64__)

#include "engine/aes_runs.h"
#include "engine/aes_x86.h"

#define VAES256_TARGET __attribute__((target("aes,vaes,avx2")))
#define VAES512_TARGET __attribute__((target("aes,vaes,avx512f")))

namespace {

// One register of the 256-bit form: two blocks.
struct wide256 {
    typedef __m256i reg;
    static constexpr int BLOCKS = 2;
    VAES256_TARGET static reg broadcast(__m128i k) { return _mm256_broadcastsi128_si256(k); }
    VAES256_TARGET static reg zero() { return _mm256_setzero_si256(); }
    VAES256_TARGET static reg xor_(reg a, reg b) { return _mm256_xor_si256(a, b); }
    VAES256_TARGET static reg enc(reg a, reg k) { return _mm256_aesenc_epi128(a, k); }
    VAES256_TARGET static reg enc_last(reg a, reg k) { return _mm256_aesenclast_epi128(a, k); }
    VAES256_TARGET static reg dec(reg a, reg k) { return _mm256_aesdec_epi128(a, k); }
    VAES256_TARGET static reg dec_last(reg a, reg k) { return _mm256_aesdeclast_epi128(a, k); }
    // Block i of the register from p + i * stride.
    VAES256_TARGET static reg gather(const uint8_t *p, size_t stride)
    {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + stride));
        return _mm256_inserti128_si256(_mm256_zextsi128_si256(lo), hi, 1);
    }
    VAES256_TARGET static void scatter(uint8_t *p, size_t stride, reg v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + stride), _mm256_extracti128_si256(v, 1));
    }
    VAES256_TARGET static reg load(const uint8_t *p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    VAES256_TARGET static void store(uint8_t *p, reg v)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
    }
    // The blocks before those of `v`: the last block of `before`, then all
    // but the last of `v`.
    VAES256_TARGET static reg previous(reg before, reg v)
    {
        return _mm256_permute2x128_si256(before, v, 0x21);
    }
    VAES256_TARGET static __m128i last_block(reg v) { return _mm256_extracti128_si256(v, 1); }
};

// One register of the 512-bit form: four blocks.
struct wide512 {
    typedef __m512i reg;
    static constexpr int BLOCKS = 4;
    VAES512_TARGET static reg broadcast(__m128i k)
    {
        const reg v = _mm512_inserti32x4(_mm512_zextsi128_si512(k), k, 1);
        return _mm512_inserti32x4(_mm512_inserti32x4(v, k, 2), k, 3);
    }
    VAES512_TARGET static reg zero() { return _mm512_setzero_si512(); }
    VAES512_TARGET static reg xor_(reg a, reg b) { return _mm512_xor_si512(a, b); }
    VAES512_TARGET static reg enc(reg a, reg k) { return _mm512_aesenc_epi128(a, k); }
    VAES512_TARGET static reg enc_last(reg a, reg k) { return _mm512_aesenclast_epi128(a, k); }
    VAES512_TARGET static reg dec(reg a, reg k) { return _mm512_aesdec_epi128(a, k); }
    VAES512_TARGET static reg dec_last(reg a, reg k) { return _mm512_aesdeclast_epi128(a, k); }
    VAES512_TARGET static __m128i block(const uint8_t *p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    VAES512_TARGET static reg gather(const uint8_t *p, size_t stride)
    {
        reg v = _mm512_zextsi128_si512(block(p));
        v = _mm512_inserti32x4(v, block(p + stride), 1);
        v = _mm512_inserti32x4(v, block(p + 2 * stride), 2);
        return _mm512_inserti32x4(v, block(p + 3 * stride), 3);
    }
    VAES512_TARGET static void put(uint8_t *p, __m128i b)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), b);
    }
    // Blocks are taken out in the masked form, which fills nothing with
    // undefined values.
    VAES512_TARGET static void scatter(uint8_t *p, size_t stride, reg v)
    {
        put(p, _mm512_maskz_extracti32x4_epi32(0xf, v, 0));
        put(p + stride, _mm512_maskz_extracti32x4_epi32(0xf, v, 1));
        put(p + 2 * stride, _mm512_maskz_extracti32x4_epi32(0xf, v, 2));
        put(p + 3 * stride, _mm512_maskz_extracti32x4_epi32(0xf, v, 3));
    }
    VAES512_TARGET static reg load(const uint8_t *p) { return _mm512_loadu_si512(p); }
    VAES512_TARGET static void store(uint8_t *p, reg v) { _mm512_storeu_si512(p, v); }
    // The last block of `before`, then blocks 0 to 2 of `v`.
    VAES512_TARGET static reg previous(reg before, reg v)
    {
        return _mm512_permutex2var_epi64(before, _mm512_set_epi64(13, 12, 11, 10, 9, 8, 7, 6), v);
    }
    VAES512_TARGET static __m128i last_block(reg v)
    {
        return _mm512_maskz_extracti32x4_epi32(0xf, v, 3);
    }
};

// The whole runs from `*at` on, REGS registers' worth at a time while
// that many are left.
template <typename W, int REGS>
WIDE_INLINE void encrypt_groups(const round_keys &keys, const wide_keys<W> &wide,
                                const uint8_t *src, uint8_t *dst, uint32_t run_size,
                                uint32_t *runs, size_t *at)
{
    for (; *runs >= REGS * W::BLOCKS; *runs -= REGS * W::BLOCKS) {
        encrypt_runs<W, REGS>(keys, wide, src + *at, dst + *at, run_size);
        *at += REGS * W::BLOCKS * size_t(run_size);
    }
}

// Whole runs in groups of 8, 4, 2 and 1 registers' worth; what is left
// (fewer runs than one register holds, and a last shorter run) goes to the
// AES-NI engine.
template <typename W>
WIDE_INLINE void wide_cbc_encrypt_runs(const uint8_t *expanded_key, const uint8_t *src,
                                       uint8_t *dst, uint32_t length, uint32_t run_size)
{
    const round_keys keys = encrypt_keys(expanded_key);
    wide_keys<W> wide;
    widen<W>(keys, &wide);
    uint32_t runs = length / run_size;
    size_t at = 0;
    encrypt_groups<W, 8>(keys, wide, src, dst, run_size, &runs, &at);
    encrypt_groups<W, 4>(keys, wide, src, dst, run_size, &runs, &at);
    encrypt_groups<W, 2>(keys, wide, src, dst, run_size, &runs, &at);
    encrypt_groups<W, 1>(keys, wide, src, dst, run_size, &runs, &at);
    if (at < length)
        aes_ni_engine()->cbc_encrypt_runs(expanded_key, src + at, dst + at,
                                          uint32_t(length - at), run_size);
}

// CBC decryption: the blocks of one run are independent, so 4 registers of
// them are decrypted at once; each is XORed with the cipher text block
// before it, taken from the registers loaded, so that src may be dst.
template <typename W>
WIDE_INLINE void wide_cbc_decrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                                         uint8_t *dst, uint32_t blocks)
{
    typedef typename W::reg reg;
    constexpr int REGS = 4;
    constexpr uint32_t STEP = REGS * W::BLOCKS;
    wide_keys<W> keys;
    widen<W>(decrypt_keys(expanded_key), &keys);
    reg before = W::zero();  // its last block is the cipher text before the step
    uint32_t done = 0;
    for (; blocks - done >= STEP; done += STEP) {
        const uint8_t *in = src + size_t(done) * AES_BLOCK_SIZE;
        uint8_t *out = dst + size_t(done) * AES_BLOCK_SIZE;
        reg c[REGS], x[REGS];
#pragma GCC unroll 4
        for (int v = 0; v < REGS; v++) {
            c[v] = W::load(in + v * W::BLOCKS * AES_BLOCK_SIZE);
            x[v] = W::xor_(c[v], keys.k[0]);
        }
#pragma GCC unroll 9
        for (int r = 1; r < 10; r++)
#pragma GCC unroll 4
            for (int v = 0; v < REGS; v++)
                x[v] = W::dec(x[v], keys.k[r]);
#pragma GCC unroll 4
        for (int v = 0; v < REGS; v++) {
            const reg chained = W::previous(v == 0 ? before : c[v - 1], c[v]);
            W::store(out + v * W::BLOCKS * AES_BLOCK_SIZE,
                     W::xor_(W::dec_last(x[v], keys.k[10]), chained));
        }
        before = c[REGS - 1];
    }
    if (done == blocks)
        return;
    // The rest as a run of its own, whose first block is then chained to
    // the cipher text before it (kept in a register, as src may be dst).
    const __m128i last = W::last_block(before);
    uint8_t *out = dst + size_t(done) * AES_BLOCK_SIZE;
    aes_ni_engine()->cbc_decrypt_blocks(expanded_key, src + size_t(done) * AES_BLOCK_SIZE, out,
                                        blocks - done);
    __m128i *first = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(first, _mm_xor_si128(_mm_loadu_si128(first), last));
}

VAES256_TARGET void vaes256_cbc_encrypt_runs(const uint8_t *expanded_key, const uint8_t *src,
                                             uint8_t *dst, uint32_t length, uint32_t run_size)
{
    wide_cbc_encrypt_runs<wide256>(expanded_key, src, dst, length, run_size);
}

// The tool's jobs are in runs of AES_SEGMENT_SIZE: compiled for that stride,
// the loops address every run's block from one pointer and a constant,
// where a stride known only at run time takes a register for each run's
// address, more than the CPU has.
VAES256_TARGET void vaes256_cbc_encrypt_segments(const uint8_t *expanded_key, const uint8_t *src,
                                                 uint8_t *dst, uint32_t length)
{
    wide_cbc_encrypt_runs<wide256>(expanded_key, src, dst, length, AES_SEGMENT_SIZE);
}

VAES256_TARGET void vaes256_cbc_decrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                                              uint8_t *dst, uint32_t blocks)
{
    wide_cbc_decrypt_blocks<wide256>(expanded_key, src, dst, blocks);
}

VAES512_TARGET void vaes512_cbc_encrypt_runs(const uint8_t *expanded_key, const uint8_t *src,
                                             uint8_t *dst, uint32_t length, uint32_t run_size)
{
    wide_cbc_encrypt_runs<wide512>(expanded_key, src, dst, length, run_size);
}

VAES512_TARGET void vaes512_cbc_encrypt_segments(const uint8_t *expanded_key, const uint8_t *src,
                                                 uint8_t *dst, uint32_t length)
{
    wide_cbc_encrypt_runs<wide512>(expanded_key, src, dst, length, AES_SEGMENT_SIZE);
}

VAES512_TARGET void vaes512_cbc_decrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                                              uint8_t *dst, uint32_t blocks)
{
    wide_cbc_decrypt_blocks<wide512>(expanded_key, src, dst, blocks);
}

aes_engine wide_engine(const char *name, void (*decrypt_blocks)(const uint8_t *, const uint8_t *,
                                                                uint8_t *, uint32_t),
                       void (*encrypt_segments)(const uint8_t *, const uint8_t *, uint8_t *,
                                                uint32_t),
                       void (*encrypt_runs)(const uint8_t *, const uint8_t *, uint8_t *,
                                            uint32_t, uint32_t))
{
    const aes_engine &ni = *aes_ni_engine();
    return {name, ni.encrypt, ni.decrypt, ni.cbc_encrypt_blocks, decrypt_blocks,
            encrypt_segments, encrypt_runs};
}

} // namespace

const aes_engine *aes_vaes256_engine(void)
{
    static const bool available = aes_ni_engine() && __builtin_cpu_supports("vaes") &&
                                  __builtin_cpu_supports("avx2");
    if (!available)
        return nullptr;
    static const aes_engine engine =
        wide_engine("vaes-256", vaes256_cbc_decrypt_blocks, vaes256_cbc_encrypt_segments,
                    vaes256_cbc_encrypt_runs);
    return &engine;
}

const aes_engine *aes_vaes512_engine(void)
{
    static const bool available = aes_ni_engine() && __builtin_cpu_supports("vaes") &&
                                  __builtin_cpu_supports("avx512f");
    if (!available)
        return nullptr;
    static const aes_engine engine =
        wide_engine("vaes-512", vaes512_cbc_decrypt_blocks, vaes512_cbc_encrypt_segments,
                    vaes512_cbc_encrypt_runs);
    return &engine;
}

#else

const aes_engine *aes_vaes256_engine(void)
{
    return nullptr;
}

const aes_engine *aes_vaes512_engine(void)
{
    return nullptr;
}

#endif
