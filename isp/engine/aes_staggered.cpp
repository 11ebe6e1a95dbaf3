// The ends of staggered chain runs: the blocks before and after the part
// that the engines' loops work on with every run in step.  A step here
// takes one block of each run that still has one to do, at addresses
// staggered as in the loops, so these blocks too keep out of each other's
// cache sets; the runs' blocks of one step are independent, so the AES
// unit works on them at once.
#include "engine/aes.h"

#if defined(__x86_64__) || defined(__i386__)

#include "engine/aes_x86.h"

namespace {

AES_TARGET inline void encrypt_chained(const round_keys &keys, const uint8_t *src, uint8_t *dst,
                                       size_t at, __m128i *chain)
{
    const __m128i plain = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + at));
    *chain = encrypt_block(_mm_xor_si128(*chain, plain), keys);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), *chain);
}

} // namespace

// Run k has STAGGER_BLOCKS * k blocks before the loop; they are done in the
// last steps here, so that every run ends the head at once.
AES_TARGET void encrypt_staggered_head(const round_keys &keys, const uint8_t *src, uint8_t *dst,
                                       size_t stride, int runs, __m128i *chain)
{
    for (int k = 0; k < runs; k++)
        chain[k] = _mm_setzero_si128();
    const int steps = STAGGER_BLOCKS * (runs - 1);
    for (int step = 0; step < steps; step++) {
        // Run k starts at step STAGGER_BLOCKS * (runs - 1 - k).
        for (int k = runs - 1 - step / STAGGER_BLOCKS; k < runs; k++) {
            const int block = step - STAGGER_BLOCKS * (runs - 1 - k);
            encrypt_chained(keys, src, dst, k * stride + size_t(block) * AES_BLOCK_SIZE,
                            &chain[k]);
        }
    }
}

// Run k has STAGGER_BLOCKS * (runs - 1 - k) blocks after the loop, from
// byte stride - STAGGER_BYTES * (runs - 1 - k) of the run; they are done
// in the first steps here.
AES_TARGET void encrypt_staggered_tail(const round_keys &keys, const uint8_t *src, uint8_t *dst,
                                       size_t stride, int runs, __m128i *chain)
{
    const int steps = STAGGER_BLOCKS * (runs - 1);
    for (int step = 0; step < steps; step++) {
        // Run k ends after step STAGGER_BLOCKS * (runs - 1 - k) - 1.
        const int ending = runs - 1 - step / STAGGER_BLOCKS;
        for (int k = 0; k < ending; k++) {
            const size_t left = STAGGER_BYTES * size_t(runs - 1 - k);
            encrypt_chained(keys, src, dst,
                            k * stride + stride - left + size_t(step) * AES_BLOCK_SIZE,
                            &chain[k]);
        }
    }
}

#endif
