// Reading and writing numbers as little- and big-endian bytes.
#include "base/byte_order.h"

void put_le(uint8_t *p, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(value >> (8 * i));
}

uint64_t get_le(const uint8_t *p, int bytes)
{
    uint64_t value = 0;
    // Goes from the most significant byte down: bytes 34 12 give 0x12, then 0x1234.
    for (int i = bytes - 1; i >= 0; i--)
        value = (value << 8) | p[i];
    return value;
}

uint32_t get_be32(const uint8_t *p)
{
    // Without the casts, p[0] << 24 would be a signed shift.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
