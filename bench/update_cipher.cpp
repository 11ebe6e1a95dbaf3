// In-memory cipher figures for bench/update: 256 MiB (or the given number
// of MiB) encrypted in 1 MiB chain runs, as the update sub-commands encrypt
// partition data.  Prints MiB/s for each engine on one core, and for the
// fastest engine on every core through the work pool.
//
//   update_cipher <MiB>
#include "engine/aes.h"
#include "engine/work_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t JOB_SIZE = 16 * AES_SEGMENT_SIZE;  // as the tool's jobs

struct cipher_run {
    uint8_t *data;
    const uint8_t *expanded_key;
};

uint64_t encrypt_job(void *context, int index, uint8_t *)
{
    cipher_run &run = *static_cast<cipher_run *>(context);
    uint8_t *at = run.data + size_t(index) * JOB_SIZE;
    aes_cbc_encrypt_segments(run.expanded_key, at, at, JOB_SIZE);
    return JOB_SIZE;
}

template <typename Encrypt> double best_rate(uint32_t mebibytes, Encrypt encrypt)
{
    double best = 1e9;
    for (int round = 0; round < 5; round++) {
        const auto start = std::chrono::steady_clock::now();
        encrypt();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                            start).count());
    }
    return mebibytes / best;
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t mebibytes = argc == 2 ? static_cast<uint32_t>(atoi(argv[1])) : 256;
    if (mebibytes == 0 || mebibytes % 16 != 0) {
        fprintf(stderr, "usage: %s <MiB, a multiple of 16>\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> data(size_t(mebibytes) * AES_SEGMENT_SIZE, 0x5a);
    uint8_t key[AES_KEY_SIZE] = {1, 2, 3}, expanded[AES_EXPANDED_KEY_SIZE];
    aes_expand_key(key, expanded);
    std::vector<const aes_engine *> engines{&aes_table_engine};
    for (const aes_engine *engine : {aes_ni_engine(), aes_vaes256_engine(), aes_vaes512_engine()})
        if (engine)
            engines.push_back(engine);
    for (const aes_engine *engine : engines)
        printf("%s one core %.1f\n", engine->name, best_rate(mebibytes, [&] {
                   engine->cbc_encrypt_segments(expanded, data.data(), data.data(),
                                                static_cast<uint32_t>(data.size()));
               }));
    cipher_run run = {data.data(), expanded};
    printf("%s %d cores %.1f\n", aes_active_engine().name, pool_worker_count(),
           best_rate(mebibytes, [&] {
               run_pool_jobs(int(data.size() / JOB_SIZE), 0, encrypt_job, &run);
           }));
    return 0;
}
