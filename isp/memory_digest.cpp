// MD5 of bytes held in memory (decrypted package data), by OpenSSL.
#include "examine.h"

#include <openssl/evp.h>

void md5_of_memory(const void *data, size_t length, char *md5_text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    EVP_Digest(data, length, digest, &digest_length, EVP_md5(), nullptr);
    for (unsigned int i = 0; i < digest_length; i++)
        snprintf(md5_text + 2 * i, 3, "%02x", digest[i]);
}
