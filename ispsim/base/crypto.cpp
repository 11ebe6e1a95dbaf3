// MD5, AES-128 CBC and random bytes from OpenSSL's libcrypto, CRC32 from
// zlib.
#include "base/crypto.h"

#include <algorithm>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <zlib.h>

std::string md5_hex(const uint8_t *data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr))
        throw std::runtime_error("MD5 failed");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; i++) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

void aes128_cbc_decrypt(const uint8_t key[16], uint8_t *data, size_t size)
{
    const uint8_t iv[16] = {0};
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int out = 0;
    // Padding must be off: otherwise the last block is held back as possible padding and the check
    // of out against piece fails.
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv) &&
              EVP_CIPHER_CTX_set_padding(ctx, 0);
    // Blocks are decrypted in pieces below 2 GiB, the chain carried on.
    for (size_t done = 0; ok && done < size;) {
        // The length parameter is an int, hence the pieces. 0x40000000 is a multiple of 16, so
        // only the last piece can end inside a block; then out falls short and the function
        // throws.
        const int piece = (int)std::min<size_t>(size - done, 0x40000000);
        ok = EVP_DecryptUpdate(ctx, data + done, &out, data + done, piece) && out == piece;
        done += piece;
    }
    EVP_CIPHER_CTX_free(ctx);
    // The work is done in place, so after a failure the buffer may already be partly decrypted.
    if (!ok)
        throw std::runtime_error("AES decryption failed");
}

void random_bytes(uint8_t *data, size_t size)
{
    if (RAND_bytes(data, (int)size) != 1)
        throw std::runtime_error("no random bytes");
}

uint32_t crc32_of(const uint8_t *data, size_t size)
{
    return (uint32_t)crc32(0L, data, (uInt)size);
}
