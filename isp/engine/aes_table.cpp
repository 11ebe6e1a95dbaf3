// The portable AES-128 engine: byte-wise round functions that merge
// SubBytes, ShiftRows and MixColumns through lookup tables, and what every
// engine may use: the key schedule and the run-by-run loop over 1 MiB chain
// runs.  No file or host code here: the bare test program of the wide
// engines links these on their own.
#include "engine/aes.h"

#include <array>
#include <cstring>

namespace {

using table = std::array<uint8_t, 256>;

// ---- GF(2^8) arithmetic with the AES polynomial x^8 + x^4 + x^3 + x + 1 ----

constexpr uint8_t gf_mul(uint8_t a, uint8_t b)
{
    // Multiplies by shift and add: b is read from its lowest bit, and a is doubled at each step.
    // No tables or run-time setup are needed, so the compiler can evaluate it.
    uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        // The cast drops the bit shifted out, and 0x1b stands in for it by the polynomial. For a =
        // 0x80, b = 2, this step turns a into 0x1b, which the next step adds to the product.
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return product;
}

constexpr uint8_t gf_inverse(uint8_t a)  // a^254; 0 maps to 0
{
    // A nonzero element to the power 255 is 1, so its power 254 is its inverse.
    uint8_t result = 1;
    for (int i = 0; i < 254; i++)
        result = gf_mul(result, a);
    return a ? result : 0;
}

// n has to lie between 1 and 7 to rotate; the callers use 1 to 4. The cast cuts off what the shift
// in int leaves above bit 7.
constexpr uint8_t rotl8(uint8_t b, int n)
{
    return static_cast<uint8_t>((b << n) | (b >> (8 - n)));
}

// The S-box is the field inverse followed by an affine map. As 0 maps to 0, entry 0 is the bare
// constant 0x63.
constexpr uint8_t sbox_entry(uint8_t x)
{
    const uint8_t b = gf_inverse(x);
    return b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63;
}

template <typename F> constexpr table make_table(F entry)
{
    table t{};
    // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
    for (int x = 0; x < 256; x++)
        t[x] = entry(static_cast<uint8_t>(x));
    return t;
}

constexpr table sbox = make_table(sbox_entry);

// The S-box is a permutation, so this fills each of the 256 entries exactly once.
constexpr table make_inv_sbox()
{
    table t{};
    for (int x = 0; x < 256; x++)
        t[sbox[x]] = static_cast<uint8_t>(x);
    return t;
}

constexpr table inv_sbox = make_inv_sbox();
// Substitution comes before the multiplication, so one lookup does both for an encryption round.
constexpr table x2_sbox = make_table([](uint8_t x) { return gf_mul(sbox[x], 2); });
constexpr table x3_sbox = make_table([](uint8_t x) { return gf_mul(sbox[x], 3); });
// These four leave the inverse S-box out: InvMixColumns XORs four products first, and only their
// sum can be substituted.
constexpr table x_time_9 = make_table([](uint8_t x) { return gf_mul(x, 9); });
constexpr table x_time_b = make_table([](uint8_t x) { return gf_mul(x, 11); });
constexpr table x_time_d = make_table([](uint8_t x) { return gf_mul(x, 13); });
constexpr table x_time_e = make_table([](uint8_t x) { return gf_mul(x, 14); });

static_assert(sbox[0x00] == 0x63 && sbox[0x53] == 0xed, "S-box");
static_assert(inv_sbox[0x63] == 0x00, "inverse S-box");

// Index 0 is never used: round constants start with round 1.
constexpr uint8_t rcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10,
                              0x20, 0x40, 0x80, 0x1b, 0x36};

// ---- round functions; the state is 16 bytes, byte n at row n%4, column n/4 --

// SubBytes and ShiftRows of the final round.
void shift_rows(uint8_t *state)
{
    // Row r moves r columns to the left: byte 1 comes from byte 5, and byte 13 from 17 % 16 = 1.
    // The copy keeps bytes that are still to be read from being overwritten.
    uint8_t t[16];
    for (int n = 0; n < 16; n++)
        t[n] = sbox[state[(n + 4 * (n % 4)) % 16]];
    memcpy(state, t, 16);
}

// InvShiftRows and InvSubBytes.
void inv_shift_rows(uint8_t *state)
{
    uint8_t t[16];
    // The same index formula, now on the destination, reverses the move: byte 1 goes back to byte
    // 5.
    for (int n = 0; n < 16; n++)
        t[(n + 4 * (n % 4)) % 16] = inv_sbox[state[n]];
    memcpy(state, t, 16);
}

// SubBytes, ShiftRows and MixColumns in one pass.
void mix_sub_columns(uint8_t *state)
{
    uint8_t t[16];
    for (int c = 0; c < 4; c++) {
        // Taking row r from column c + r does ShiftRows on the way. For c = 3 the four bytes are
        // 12, 1, 6 and 11.
        const uint8_t a0 = state[4 * c];
        const uint8_t a1 = state[(4 * (c + 1) + 1) % 16];
        const uint8_t a2 = state[(4 * (c + 2) + 2) % 16];
        const uint8_t a3 = state[(4 * (c + 3) + 3) % 16];
        // The factors 2, 3, 1, 1 move one place to the right with each row.
        t[4 * c + 0] = x2_sbox[a0] ^ x3_sbox[a1] ^ sbox[a2] ^ sbox[a3];
        t[4 * c + 1] = sbox[a0] ^ x2_sbox[a1] ^ x3_sbox[a2] ^ sbox[a3];
        t[4 * c + 2] = sbox[a0] ^ sbox[a1] ^ x2_sbox[a2] ^ x3_sbox[a3];
        t[4 * c + 3] = x3_sbox[a0] ^ sbox[a1] ^ sbox[a2] ^ x2_sbox[a3];
    }
    memcpy(state, t, 16);
}

// InvMixColumns, then InvShiftRows and InvSubBytes.
void inv_mix_sub_columns(uint8_t *state)
{
    uint8_t t[16];
    for (int c = 0; c < 4; c++) {
        const uint8_t *a = state + 4 * c;
        // The factors are 14, 11, 13, 9, moved likewise. The casts are needed because XOR yields
        // int, which braces would not narrow to a byte.
        const uint8_t col[4] = {
            static_cast<uint8_t>(x_time_e[a[0]] ^ x_time_b[a[1]] ^ x_time_d[a[2]] ^ x_time_9[a[3]]),
            static_cast<uint8_t>(x_time_9[a[0]] ^ x_time_e[a[1]] ^ x_time_b[a[2]] ^ x_time_d[a[3]]),
            static_cast<uint8_t>(x_time_d[a[0]] ^ x_time_9[a[1]] ^ x_time_e[a[2]] ^ x_time_b[a[3]]),
            static_cast<uint8_t>(x_time_b[a[0]] ^ x_time_d[a[1]] ^ x_time_9[a[2]] ^ x_time_e[a[3]]),
        };
        // Row r of this column moves r columns to the right.
        for (int r = 0; r < 4; r++)
            t[(4 * (c + r) + r) % 16] = inv_sbox[col[r]];
    }
    memcpy(state, t, 16);
}

void add_round_key(uint8_t *state, const uint8_t *round_key)
{
    // Copying into words avoids any demand on the alignment of the pointers; XOR gives the same
    // bytes in either byte order.
    uint32_t s[4], k[4];
    memcpy(s, state, 16);
    memcpy(k, round_key, 16);
    for (int i = 0; i < 4; i++)
        s[i] ^= k[i];
    memcpy(state, s, 16);
}

// Works on a copy, so out may be in. The expanded key is 176 bytes: 16 for the start and 16 for
// each of ten rounds, the last of which skips MixColumns.
void table_encrypt(const uint8_t *in, const uint8_t *expanded_key, uint8_t *out)
{
    uint8_t state[16];
    memcpy(state, in, 16);
    add_round_key(state, expanded_key);
    for (int round = 1; round < 10; round++) {
        mix_sub_columns(state);
        add_round_key(state, expanded_key + 16 * round);
    }
    shift_rows(state);
    add_round_key(state, expanded_key + 160);
    memcpy(out, state, 16);
}

// Each key is added before InvMixColumns, so the encryption schedule serves unchanged, read
// backwards.
void table_decrypt(const uint8_t *in, const uint8_t *expanded_key, uint8_t *out)
{
    uint8_t state[16];
    memcpy(state, in, 16);
    add_round_key(state, expanded_key + 160);
    inv_shift_rows(state);
    for (int round = 9; round >= 0; round--) {
        add_round_key(state, expanded_key + 16 * round);
        // Key 0 was added before the first round, so nothing is left to undo after it.
        if (round > 0)
            inv_mix_sub_columns(state);
    }
    memcpy(out, state, 16);
}

void table_cbc_encrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                              uint8_t *dst, uint32_t blocks)
{
    static const uint8_t zero_block[16] = {};
    const uint8_t *chain = zero_block;
    uint8_t x[16];
    for (uint32_t i = 0; i < blocks; i++, src += 16, dst += 16) {
        aes_apply_cbc_chain_data(chain, src, x);
        debug_print_vector("AES Src", 16, src);
        debug_print_vector("AES Xor", 16, x);
        table_encrypt(x, expanded_key, dst);
        debug_print_vector("AES Dst", 16, dst);
        // The chain points at the cipher text just written. src may be dst, since a block is read
        // into x before its place is overwritten.
        chain = dst;
    }
}

void table_cbc_decrypt_blocks(const uint8_t *expanded_key, const uint8_t *src,
                              uint8_t *dst, uint32_t blocks)
{
    uint8_t previous[16] = {};
    uint8_t kept[16], y[16];
    for (uint32_t i = 0; i < blocks; i++, src += 16, dst += 16) {
        // When src is dst, the plain text replaces this cipher block, which the next block still
        // needs as its chain value.
        memcpy(kept, src, 16);
        table_decrypt(kept, expanded_key, y);
        debug_print_vector("AES Src", 16, kept);
        debug_print_vector("AES Xor", 16, y);
        aes_apply_cbc_chain_data(y, previous, dst);
        debug_print_vector("AES Dst", 16, dst);
        memcpy(previous, kept, 16);
    }
}

void table_cbc_encrypt_runs(const uint8_t *expanded_key, const uint8_t *src, uint8_t *dst,
                            uint32_t length, uint32_t run_size)
{
    // This comes back to table_cbc_encrypt_blocks through the engine's pointer, once per run.
    cbc_encrypt_segments_one_by_one(aes_table_engine, expanded_key, src, dst, length, run_size);
}

void table_cbc_encrypt_segments(const uint8_t *expanded_key, const uint8_t *src,
                                uint8_t *dst, uint32_t length)
{
    table_cbc_encrypt_runs(expanded_key, src, dst, length, AES_SEGMENT_SIZE);
}

} // namespace

// The initialisers go by position; segments come before runs.
const aes_engine aes_table_engine = {
    "table", table_encrypt, table_decrypt,
    table_cbc_encrypt_blocks, table_cbc_decrypt_blocks, table_cbc_encrypt_segments,
    table_cbc_encrypt_runs,
};

void aes_expand_key(const uint8_t *key, uint8_t *expanded_key)
{
    memcpy(expanded_key, key, 16);
    // Words 0 to 3 are the key itself; each later word is the one four back XORed with t. Only
    // every fourth t is rotated, substituted and given a constant, from rcon[1] at i = 4 to
    // rcon[10] at i = 40.
    for (int i = 4; i < 44; i++) {
        uint8_t t[4];
        memcpy(t, expanded_key + 4 * (i - 1), 4);
        if (i % 4 == 0) {
            // t[0] is overwritten before t[3] needs its old value.
            const uint8_t first = t[0];
            t[0] = static_cast<uint8_t>(sbox[t[1]] ^ rcon[i / 4]);
            t[1] = sbox[t[2]];
            t[2] = sbox[t[3]];
            t[3] = sbox[first];
        }
        for (int b = 0; b < 4; b++)
            expanded_key[4 * i + b] = expanded_key[4 * (i - 4) + b] ^ t[b];
    }
}

void aes_apply_cbc_chain_data(const uint8_t *a, const uint8_t *b, uint8_t *out)
{
    // Each position is read before it is written, so out may be a or b.
    for (int n = 0; n < 16; n++)
        out[n] = a[n] ^ b[n];
}

void cbc_encrypt_segments_one_by_one(const aes_engine &engine, const uint8_t *expanded_key,
                                     const uint8_t *src, uint8_t *dst, uint32_t length,
                                     uint32_t run_size)
{
    // Every call starts a new chain, so runs don't depend on each other. With runs of 1 MiB, 2.5
    // MiB gives segments of 1, 1 and 0.5 MiB. run_size must not be 0, or the loop would not
    // advance.
    for (uint32_t at = 0; at < length; at += run_size) {
        const uint32_t left = length - at;
        const uint32_t segment = left < run_size ? left : run_size;
        // The division rounds down: bytes beyond a segment's last whole block are not encrypted or
        // written, so lengths should be multiples of the block size.
        engine.cbc_encrypt_blocks(expanded_key, src + at, dst + at, segment / AES_BLOCK_SIZE);
    }
}
