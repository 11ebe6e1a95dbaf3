// Cipher figures for bench/update.
//   update_cipher memory <MiB>      in-memory CBC encryption in 1 MiB chain
//                                   runs, each engine; prints MiB/s per engine
//   update_cipher file <path> <key> encrypts the file in place as the update
//                                   sub-commands do; prints the seconds taken
#include "aes.h"
#include "update.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void bench_memory(uint32_t mebibytes)
{
    std::vector<uint8_t> data(size_t(mebibytes) * AES_SEGMENT_SIZE, 0x5a);
    uint8_t key[AES_KEY_SIZE] = {1, 2, 3}, expanded[AES_EXPANDED_KEY_SIZE];
    aes_expand_key(key, expanded);
    std::vector<const aes_engine *> engines{&aes_table_engine};
    if (aes_ni_engine())
        engines.push_back(aes_ni_engine());
    for (const aes_engine *engine : engines) {
        double best = 1e9;
        for (int round = 0; round < 3; round++) {
            const auto start = std::chrono::steady_clock::now();
            for (size_t at = 0; at < data.size(); at += AES_SEGMENT_SIZE)
                engine->cbc_encrypt_blocks(expanded, &data[at], &data[at],
                                           AES_SEGMENT_SIZE / AES_BLOCK_SIZE);
            best = std::min(best, seconds_since(start));
        }
        printf("%s %.1f\n", engine->name, mebibytes / best);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "memory") == 0) {
        bench_memory(static_cast<uint32_t>(atoi(argv[2])));
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "file") == 0 && is_a_valid_key_in_ascii(argv[3])) {
        uint8_t key[AES_KEY_SIZE];
        key_ascii2hex(argv[3], key);
        const auto start = std::chrono::steady_clock::now();
        if (aes_cbc_encrypt_file(argv[2], key) != 0)
            return 1;
        printf("%.3f\n", seconds_since(start));
        return 0;
    }
    fprintf(stderr, "usage: %s memory <MiB> | file <path> <32 hex digits>\n", argv[0]);
    return 2;
}
