// Digests, cipher and checksums of the boot loader, from OpenSSL's libcrypto
// and zlib, so that they share no code with the image tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// MD5 as 32 lower-case hexadecimal digits.
std::string md5_hex(const uint8_t *data, size_t size);

// AES-128 CBC decryption in place, zero initial vector, whole 16-byte blocks.
void aes128_cbc_decrypt(const uint8_t key[16], uint8_t *data, size_t size);

void random_bytes(uint8_t *data, size_t size);

uint32_t crc32_of(const uint8_t *data, size_t size);
