// Numbers stored as bytes: the unit is little-endian (its boot header,
// environment CRC, GPT and RAM words); legacy images are big-endian.
#pragma once

#include <cstdint>

// The low `bytes` bytes of `value` (1 to 8), least significant first.
void put_le(uint8_t *p, uint64_t value, int bytes);
// The number of `bytes` bytes (1 to 8) stored least significant first.
uint64_t get_le(const uint8_t *p, int bytes);

// The 32-bit number stored most significant first.
uint32_t get_be32(const uint8_t *p);
