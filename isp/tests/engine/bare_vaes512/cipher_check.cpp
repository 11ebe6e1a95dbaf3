// The vaes-512 cipher engine against the AES-NI engine on an emulated CPU
// with AVX-512 and VAES, with no operating system under it (entry.S sets
// the machine up).  The AES-NI engine is itself checked against OpenSSL by
// the host's tests.  One line per case goes to the first serial port:
// "PASS ..." or "FAIL ...", then "RESULT PASS" or "RESULT FAIL".
#include "engine/aes.h"

#include <cstddef>
#include <cstdint>

// What the compiler may call for copies and comparisons.
extern "C" void *memcpy(void *to, const void *from, size_t count)
{
    void *start = to;
    size_t words = count / 8, rest = count % 8;
    asm volatile("rep movsq" : "+D"(to), "+S"(from), "+c"(words) : : "memory");
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(rest) : : "memory");
    return start;
}

extern "C" void *memset(void *to, int value, size_t count)
{
    void *start = to;
    asm volatile("rep stosb" : "+D"(to), "+c"(count) : "a"(value) : "memory");
    return start;
}

extern "C" int memcmp(const void *a, const void *b, size_t count)
{
    const uint8_t *x = static_cast<const uint8_t *>(a), *y = static_cast<const uint8_t *>(b);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {  // the emulation is slow: words while they are equal
        uint64_t u, v;
        __builtin_memcpy(&u, x + i, 8);
        __builtin_memcpy(&v, y + i, 8);
        if (u != v)
            break;
    }
    for (; i < count; i++)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}

namespace {

void out_byte(uint16_t port, uint8_t value)
{
    asm volatile("outb %0, %1" : : "a"(value), "Nd"(port));
}

uint8_t in_byte(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

// 8 data bits, no parity, one stop bit, at 115200 baud.
void serial_setup(void)
{
    out_byte(0x3fb, 0x80);  // the divisor's registers
    out_byte(0x3f8, 1);
    out_byte(0x3f9, 0);
    out_byte(0x3fb, 0x03);
}

void put(const char *text)
{
    for (; *text; text++) {
        while (!(in_byte(0x3fd) & 0x20)) {  // until the transmitter is free
        }
        out_byte(0x3f8, static_cast<uint8_t>(*text));
    }
}

void put_number(uint32_t value)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    char text[13];
    for (int i = 0; i < n; i++)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    put(text);
}

// Buffers above the program, its stack and its page tables.
uint8_t *const plain = reinterpret_cast<uint8_t *>(16u << 20);
uint8_t *const wide = reinterpret_cast<uint8_t *>(80u << 20);
uint8_t *const reference = reinterpret_cast<uint8_t *>(144u << 20);
constexpr uint32_t GUARD = 16;  // bytes behind each output that must stay

// Counts are multiples of 16.
void fill(uint8_t *bytes, uint32_t count, uint64_t seed)
{
    uint64_t x = seed * 0x9e3779b97f4a7c15u + 1;
    for (uint32_t i = 0; i < count; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        __builtin_memcpy(bytes + i, &x, 8);
    }
}

int failures = 0;

void report(bool passed, const char *what, uint32_t size, bool in_place = false)
{
    put(passed ? "PASS " : "FAIL ");
    put(what);
    put(in_place ? " in place " : " ");
    put_number(size);
    put("\n");
    failures += !passed;
}

// The wide output and the reference agree, and the guard behind the wide
// output is untouched.
bool same(uint32_t length)
{
    static const uint8_t guard[GUARD] = {0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5,
                                         0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5};
    return memcmp(wide, reference, length) == 0 && memcmp(wide + length, guard, GUARD) == 0;
}

void put_guard(uint32_t length)
{
    memset(wide + length, 0xa5, GUARD);
}

// run(source, destination) of the engine from `plain` into `wide`, then
// in place in `wide`, each against the reference already made.
template <typename Run>
void check_both_ways(Run run, uint32_t length, const char *what, uint32_t size)
{
    put_guard(length);
    run(plain, wide);
    report(same(length), what, size);
    memcpy(wide, plain, length);
    run(wide, wide);
    report(same(length), what, size, true);
}

// Chains decrypted several blocks per register: counts around the 4, 16
// and 32 blocks that one register and the registers of a pass hold.
void check_decryption(const aes_engine &engine, const aes_engine &ni, const uint8_t *key)
{
    static const uint32_t counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17,
                                      31, 32, 33, 63, 64, 65, 129, 1000};
    for (uint32_t blocks : counts) {
        const uint32_t length = blocks * AES_BLOCK_SIZE;
        fill(plain, length, blocks);
        ni.cbc_decrypt_blocks(key, plain, reference, blocks);
        check_both_ways([&](const uint8_t *from, uint8_t *to) {
            engine.cbc_decrypt_blocks(key, from, to, blocks);
        }, length, "decrypt blocks", blocks);
    }
}

// Chain runs of 1 MiB side by side: counts below, at and above the 4 runs
// of a register and the 8, 4, 2 or 1 registers taken at once, and a last
// run shorter than the others.
void check_segments(const aes_engine &engine, const aes_engine &ni, const uint8_t *key)
{
    constexpr uint32_t MIB = 0x100000;
    static const uint32_t lengths[] = {16, MIB, 3 * MIB, 4 * MIB + 16, 8 * MIB,
                                       15 * MIB + 1024, 17 * MIB + 16, 47 * MIB + 2048};
    for (uint32_t length : lengths) {
        fill(plain, length, length / 16);
        cbc_encrypt_segments_one_by_one(ni, key, plain, reference, length);
        check_both_ways([&](const uint8_t *from, uint8_t *to) {
            engine.cbc_encrypt_segments(key, from, to, length);
        }, length, "encrypt segments", length);
    }
}

}  // namespace

extern "C" void check_main(void)
{
    serial_setup();
    __builtin_cpu_init();
    const aes_engine *engine = aes_vaes512_engine();
    const aes_engine *ni = aes_ni_engine();
    if (!engine || !ni) {
        put("FAIL the emulated CPU offers no vaes-512 engine\nRESULT FAIL\n");
        return;
    }
    uint8_t key[AES_KEY_SIZE], expanded[AES_EXPANDED_KEY_SIZE];
    fill(key, sizeof key, 7);
    aes_expand_key(key, expanded);
    // The reference engine on this CPU against the table engine.
    fill(plain, 64 * AES_BLOCK_SIZE, 3);
    ni->cbc_encrypt_blocks(expanded, plain, reference, 64);
    put_guard(64 * AES_BLOCK_SIZE);
    aes_table_engine.cbc_encrypt_blocks(expanded, plain, wide, 64);
    report(same(64 * AES_BLOCK_SIZE), "aes-ni against the table engine", 64);
    check_decryption(*engine, *ni, expanded);
    check_segments(*engine, *ni, expanded);
    put(failures ? "RESULT FAIL\n" : "RESULT PASS\n");
    while (!(in_byte(0x3fd) & 0x40)) {  // the last byte sent before the shutdown
    }
}
