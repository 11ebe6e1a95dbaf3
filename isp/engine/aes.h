// AES-128 (FIPS-197) with cipher-block chaining from an all-zero initial
// vector, and in-place encryption of a file in 1 MiB chain runs: what the
// unit's boot loader undoes with its "aes dec" command.
//
// The engines compute the same results: a portable table-driven one and
// those on the CPU's AES instructions, on one block per instruction
// (AES-NI) or on two or four (VAES).  The plain functions below use the
// one that is fastest on this CPU.
#pragma once

#include <cstdint>

#define AES_KEY_SIZE 16
#define AES_BLOCK_SIZE 16
#define AES_EXPANDED_KEY_SIZE 176  // 11 round keys of 16 bytes
#define AES_SEGMENT_SIZE 0x100000u // one chain run of an encrypted file

// Round keys 0..10 of `key` (the FIPS-197 schedule), 16 bytes each.
void aes_expand_key(const uint8_t *key, uint8_t *expanded_key);

// One block; `in` and `out` may be the same 16 bytes.
void aes_encrypt(const uint8_t *in, const uint8_t *expanded_key, uint8_t *out);
void aes_decrypt(const uint8_t *in, const uint8_t *expanded_key, uint8_t *out);

// out = a XOR b, 16 bytes.
void aes_apply_cbc_chain_data(const uint8_t *a, const uint8_t *b, uint8_t *out);

// One chain run over `blocks` 16-byte blocks, starting from the zero block.
// Decryption may work in place (src == dst); encryption may also write
// behind its input as long as dst does not overtake src.
void aes_cbc_encrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                            uint8_t *dst, uint32_t blocks);
void aes_cbc_decrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                            uint8_t *dst, uint32_t blocks);

// Encrypts `length` bytes (a multiple of 16) as consecutive chain runs of
// AES_SEGMENT_SIZE bytes, the last one holding the remainder, each from the
// zero block: what aes_cbc_encrypt_blocks does run by run.  The AES
// instructions work on several runs at once.  `src` and `dst` may be the
// same memory.
void aes_cbc_encrypt_segments(const uint8_t *expanded_key, const uint8_t *src,
                              uint8_t *dst, uint32_t length);

// Encrypts the file at `path` in place, each 1 MiB segment a chain run of its
// own.  Returns 0, or -1 after printing a failure; a short read or write ends
// the process.  The size should be a multiple of 16 (a last partial block is
// encrypted as if padded with zeros and cut back to the file's size).
int aes_cbc_encrypt_file(const char *path, const uint8_t *key);

// Trace hook of the chain loops; prints nothing and costs nothing.  Kept
// where the loops have always called it: a developer fills it in to trace a
// chain by hand.
inline void debug_print_vector([[maybe_unused]] const char *label,
                               [[maybe_unused]] int length,
                               [[maybe_unused]] const uint8_t *data)
{
}

// ---- engines -----------------------------------------------------------------

struct aes_engine {
    const char *name;
    void (*encrypt)(const uint8_t *in, const uint8_t *expanded_key, uint8_t *out);
    void (*decrypt)(const uint8_t *in, const uint8_t *expanded_key, uint8_t *out);
    void (*cbc_encrypt_blocks)(const uint8_t *expanded_key, const uint8_t *src,
                               uint8_t *dst, uint32_t blocks);
    void (*cbc_decrypt_blocks)(const uint8_t *expanded_key, const uint8_t *src,
                               uint8_t *dst, uint32_t blocks);
    void (*cbc_encrypt_segments)(const uint8_t *expanded_key, const uint8_t *src,
                                 uint8_t *dst, uint32_t length);
    // The same in chain runs of `run_size` bytes, a multiple of 16 from
    // MIN_CHAIN_RUN on: the engine's work on a smaller piece of the
    // same shape, which is what its timing needs.
    void (*cbc_encrypt_runs)(const uint8_t *expanded_key, const uint8_t *src, uint8_t *dst,
                             uint32_t length, uint32_t run_size);
};
#define MIN_CHAIN_RUN 0x1000u

// Run by run on the engine's single chain: the table engine's way.
void cbc_encrypt_segments_one_by_one(const aes_engine &engine, const uint8_t *expanded_key,
                                     const uint8_t *src, uint8_t *dst, uint32_t length,
                                     uint32_t run_size = AES_SEGMENT_SIZE);

extern const aes_engine aes_table_engine;

// The AES-instruction engine, or nullptr when this CPU has no such
// instructions.
const aes_engine *aes_ni_engine(void);

// The engines on the wide AES instructions (VAES) in 256-bit (AVX2) and
// 512-bit (AVX-512) registers, or nullptr when this CPU lacks them.
const aes_engine *aes_vaes256_engine(void);
const aes_engine *aes_vaes512_engine(void);

// The engines this CPU offers, the table engine first: it fills `engines`
// and returns their number.
#define AES_ENGINE_COUNT 4
int aes_offered_engines(const aes_engine *engines[AES_ENGINE_COUNT]);

// The offered engine of that name, or nullptr.
const aes_engine *aes_offered_engine_named(const char *name);

// The engine that ISP_AES_ENGINE names (for tests and benchmarks; a name
// this CPU doesn't offer ends the run with a message that lists those it
// does), else the fastest on this CPU: each engine on the AES instructions
// is timed now, on chain runs side by side as in the tool's jobs, for a
// few hundred microseconds in all.  The table engine is taken only where
// the CPU has no AES instructions.  No output byte depends on the choice.
#define AES_ENGINE_ENV "ISP_AES_ENGINE"
const aes_engine &aes_choose_engine(void);

// The engine the plain functions use: aes_choose_engine's, chosen at the
// first use.
const aes_engine &aes_active_engine(void);
