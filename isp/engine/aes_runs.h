// The loop that the engines on the x86 AES instructions share: chain runs
// side by side, one block of each per step, in registers of W::BLOCKS
// blocks (W is the register form: AES-NI's one block, VAES's two or four).
// Included only by those engines' files.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include "engine/aes.h"
#include "engine/aes_x86.h"

// Written once for every register form and inlined into the functions of
// each engine, which carry its instructions' target: no vector crosses a
// call between functions compiled for different targets, whatever the
// compiler's warning about their ABI says.
#define WIDE_INLINE __attribute__((always_inline)) inline
#pragma GCC diagnostic ignored "-Wpsabi"

template <typename W> struct wide_keys {
    typename W::reg k[11];
};

template <typename W> WIDE_INLINE void widen(const round_keys &keys, wide_keys<W> *wide)
{
    for (int r = 0; r < 11; r++)
        wide->k[r] = W::broadcast(keys.k[r]);
}

// Rounds 1 to 9 of REGS registers, each round of all of them before the
// next, so that the AES units always have REGS independent rounds to start.
template <typename W, int REGS>
WIDE_INLINE void middle_rounds(const wide_keys<W> &wide, typename W::reg x[REGS])
{
#pragma GCC unroll 9
    for (int r = 1; r < 10; r++)
#pragma GCC unroll 8
        for (int v = 0; v < REGS; v++)
            x[v] = W::enc(x[v], wide.k[r]);
}

// REGS registers of W::BLOCKS chain runs each, all runs of `stride` bytes
// lying one after the other from `src`, encrypted together: one block of
// each run per step, so that the AES units work on REGS independent
// registers while each waits for its previous round.  The runs are
// staggered (see aes_x86.h); the ends that the stagger leaves go block by
// block.
//
// With as few registers as the AES units have rounds in flight, a step
// takes as long as one register's ten rounds one after the other, so
// nothing else is left between them: the XOR of the chain value with the
// next plain text and round key 0 is folded into the last round's key (the
// round ends with the XOR of its key), and the cipher text stored is that
// result XORed with the same blocks again, beside the chain.  The next
// step's blocks are gathered before the rounds, so that they have arrived
// by the last one.
template <typename W, int REGS>
WIDE_INLINE void encrypt_runs(const round_keys &keys, const wide_keys<W> &wide,
                              const uint8_t *src, uint8_t *dst, size_t stride)
{
    typedef typename W::reg reg;
    constexpr int RUNS = REGS * W::BLOCKS;
    __m128i carried[RUNS];
    encrypt_staggered_head(keys, src, dst, stride, RUNS, carried);
    const size_t skewed = stride + STAGGER_BYTES;  // from a run's block to the next run's
    const size_t group = W::BLOCKS * skewed;       // the runs of one register
    reg x[REGS];
#pragma GCC unroll 8
    for (int v = 0; v < REGS; v++) {
        const reg chain = W::load(reinterpret_cast<const uint8_t *>(&carried[v * W::BLOCKS]));
        x[v] = W::xor_(W::xor_(chain, W::gather(src + v * group, skewed)), wide.k[0]);
    }
    const reg last_and_first = W::xor_(wide.k[10], wide.k[0]);
    const size_t last = stride - STAGGER_BYTES * (RUNS - 1) - AES_BLOCK_SIZE;
    for (size_t at = 0; at < last; at += AES_BLOCK_SIZE) {
        reg next[REGS];
#pragma GCC unroll 8
        for (int v = 0; v < REGS; v++)
            next[v] = W::gather(src + v * group + at + AES_BLOCK_SIZE, skewed);
        middle_rounds<W, REGS>(wide, x);
#pragma GCC unroll 8
        for (int v = 0; v < REGS; v++) {
            x[v] = W::enc_last(x[v], W::xor_(next[v], last_and_first));
            W::scatter(dst + v * group + at, skewed,
                       W::xor_(x[v], W::xor_(next[v], wide.k[0])));
        }
    }
    middle_rounds<W, REGS>(wide, x);
#pragma GCC unroll 8
    for (int v = 0; v < REGS; v++) {
        x[v] = W::enc_last(x[v], wide.k[10]);
        W::scatter(dst + v * group + last, skewed, x[v]);
        W::store(reinterpret_cast<uint8_t *>(&carried[v * W::BLOCKS]), x[v]);
    }
    encrypt_staggered_tail(keys, src, dst, stride, RUNS, carried);
}

#endif
