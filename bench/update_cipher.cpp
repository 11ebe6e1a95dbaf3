// In-memory cipher figures for bench/update, at the tool's own job shape:
// 256 MiB (or the given number of MiB) encrypted in place in jobs of
// 16 MiB, each 16 chain runs of 1 MiB, as the update sub-commands encrypt
// partition data.  Prints, one line each (read by bench/update):
//
//   engine NAME MEDIAN RATES...   MiB/s of each engine on one core, the
//                                 engines taken in turn in each of RUNS
//                                 rounds
//   chose NAME SAME OF MEDIAN_US  the engine isp's own choice takes (with
//                                 ISP_AES_ENGINE unset), how many of OF
//                                 choices made here took it, and the median
//                                 time of one choice in microseconds
//   pool NAME WORKERS MEDIAN      MiB/s of the chosen engine on every core
//                                 through the work pool
//
//   update_cipher <MiB> <rounds>
#include "engine/aes.h"
#include "engine/work_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t JOB_SIZE = 16 * AES_SEGMENT_SIZE;  // as the tool's jobs
constexpr int CHOICES = 9;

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

template <typename Work> double seconds_of(Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const uint32_t mebibytes = argc == 3 ? static_cast<uint32_t>(atoi(argv[1])) : 0;
    const int rounds = argc == 3 ? atoi(argv[2]) : 0;
    if (mebibytes == 0 || mebibytes % 16 != 0 || rounds < 1) {
        fprintf(stderr, "usage: %s <MiB, a multiple of 16> <rounds>\n", argv[0]);
        return 2;
    }
    unsetenv(AES_ENGINE_ENV);
    std::vector<uint8_t> data(size_t(mebibytes) * AES_SEGMENT_SIZE, 0x5a);
    uint8_t key[AES_KEY_SIZE] = {1, 2, 3}, expanded[AES_EXPANDED_KEY_SIZE];
    aes_expand_key(key, expanded);

    // The first choice, as isp makes it, before anything else has run.
    std::vector<double> choice_seconds;
    const aes_engine *chosen = nullptr;
    choice_seconds.push_back(seconds_of([&] { chosen = &aes_choose_engine(); }));
    int same = 1;
    for (int choice = 1; choice < CHOICES; choice++) {
        const aes_engine *again = nullptr;
        choice_seconds.push_back(seconds_of([&] { again = &aes_choose_engine(); }));
        same += again == chosen;
    }

    const aes_engine *engines[AES_ENGINE_COUNT];
    const int count = aes_offered_engines(engines);
    std::vector<std::vector<double>> rates(count);
    for (int round = 0; round < rounds; round++)
        for (int e = 0; e < count; e++)
            rates[e].push_back(mebibytes / seconds_of([&] {
                                   for (size_t at = 0; at < data.size(); at += JOB_SIZE)
                                       engines[e]->cbc_encrypt_segments(expanded, &data[at],
                                                                        &data[at], JOB_SIZE);
                               }));
    for (int e = 0; e < count; e++) {
        std::string list;
        for (double rate : rates[e])
            list += " " + std::to_string(int(rate + 0.5));
        printf("engine %s %.1f%s\n", engines[e]->name, median(rates[e]), list.c_str());
    }
    printf("chose %s %d %d %.0f\n", chosen->name, same, CHOICES, median(choice_seconds) * 1e6);

    setenv(AES_ENGINE_ENV, chosen->name, 1);  // the pool's jobs on the same engine
    cipher_run run = {data.data(), expanded};
    std::vector<double> pool_rates;
    for (int round = 0; round < rounds; round++)
        pool_rates.push_back(mebibytes / seconds_of([&] {
                                 run_pool_jobs(int(data.size() / JOB_SIZE), 0, encrypt_job, &run);
                             }));
    printf("pool %s %d %.1f\n", aes_active_engine().name, pool_worker_count(),
           median(pool_rates));
    return 0;
}
