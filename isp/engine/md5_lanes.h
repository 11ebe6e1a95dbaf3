// MD5 of several messages of one length at once, each in a 32-bit lane of
// the CPU's vector registers: the digest engine uses it for the chunks of
// a file, which are independent messages of 2 MiB.
#pragma once

#include <cstddef>
#include <cstdint>

#define MD5_LANES 8

// True when this CPU has the vector instructions the lanes need.
bool md5_lanes_available(void);

// The digests of `count` (1 to MD5_LANES) messages of `length` bytes each,
// `length` a multiple of 64, as 16 bytes per message.
void md5_lanes(const uint8_t *const messages[], int count, size_t length,
               uint8_t digests[][16]);
