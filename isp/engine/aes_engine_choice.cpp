// Which cipher engine the tool uses: the one that is fastest on this CPU,
// found by timing them, not the one with the widest instructions.  A wide
// engine can lose where its registers' runs outgrow what the CPU's cache
// or its AES units take at once, and how much it gains differs from CPU to
// CPU.
#include "engine/aes.h"

#include "host/failure.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The tool's jobs are 16 chain runs of 1 MiB side by side; timed on 16
// runs of 32 KiB, each engine takes the same path through its loops on a
// buffer that stays in the cache (with the stride known only at run time,
// where the wide engines have the jobs' 1 MiB compiled in, a few per cent
// faster): 30 to 70 microseconds per pass at 8 to 25 GB/s.
constexpr int TIMED_RUNS = 16;
constexpr uint32_t TIMED_RUN_SIZE = 0x8000;
// Each engine's shortest of its passes, taken in turn, so that a pause of
// the process or a neighbour on the core costs no engine its chance.
constexpr int TIMED_PASSES = 3;

double pass_seconds(const aes_engine &engine, const uint8_t *expanded_key, uint8_t *buffer,
                    uint32_t length)
{
    const auto start = std::chrono::steady_clock::now();
    engine.cbc_encrypt_runs(expanded_key, buffer, buffer, length, TIMED_RUN_SIZE);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const aes_engine &fastest_engine(const aes_engine *const engines[], int count)
{
    const uint32_t length = TIMED_RUNS * TIMED_RUN_SIZE;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[length]);
    memset(buffer.get(), 0x5a, length);
    uint8_t expanded_key[AES_EXPANDED_KEY_SIZE];
    const uint8_t key[AES_KEY_SIZE] = {0x2b, 0x7e, 0x15, 0x16};
    aes_expand_key(key, expanded_key);
    double shortest[AES_ENGINE_COUNT];
    for (int pass = 0; pass < TIMED_PASSES; pass++)
        for (int e = 0; e < count; e++) {
            const double seconds = pass_seconds(*engines[e], expanded_key, buffer.get(), length);
            if (pass == 0 || seconds < shortest[e])
                shortest[e] = seconds;
        }
    int fastest = 0;
    for (int e = 1; e < count; e++)
        if (shortest[e] < shortest[fastest])
            fastest = e;
    return *engines[fastest];
}

std::string offered_names(void)
{
    const aes_engine *engines[AES_ENGINE_COUNT];
    const int count = aes_offered_engines(engines);
    std::string names;
    for (int e = 0; e < count; e++)
        names += std::string(e ? ", " : "") + engines[e]->name;
    return names;
}

} // namespace

int aes_offered_engines(const aes_engine *engines[AES_ENGINE_COUNT])
{
    int count = 0;
    engines[count++] = &aes_table_engine;
    for (const aes_engine *engine : {aes_ni_engine(), aes_vaes256_engine(), aes_vaes512_engine()})
        if (engine)
            engines[count++] = engine;
    return count;
}

const aes_engine *aes_offered_engine_named(const char *name)
{
    const aes_engine *engines[AES_ENGINE_COUNT];
    const int count = aes_offered_engines(engines);
    for (int e = 0; e < count; e++)
        if (strcmp(engines[e]->name, name) == 0)
            return engines[e];
    return nullptr;
}

const aes_engine &aes_choose_engine(void)
{
    const char *forced = getenv(AES_ENGINE_ENV);
    if (forced && *forced) {
        const aes_engine *engine = aes_offered_engine_named(forced);
        if (!engine)
            isp_fail_msg("Error: %s=%s is not a cipher engine this CPU offers; it offers %s. "
                         "Unset it to let isp choose.\n", AES_ENGINE_ENV, forced,
                         offered_names().c_str());
        return *engine;
    }
    const aes_engine *engines[AES_ENGINE_COUNT];
    const int count = aes_offered_engines(engines);
    // Without AES instructions only the table engine is left; with them, it
    // is an order of magnitude slower than any of theirs.
    if (count == 1)
        return *engines[0];
    return fastest_engine(engines + 1, count - 1);
}
