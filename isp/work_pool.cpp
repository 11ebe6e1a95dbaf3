// The pool that runs the tool's data work on every core: workers take jobs
// in index order from a shared counter, each with a buffer of its own.
#include "isp.h"

#include <atomic>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

int pool_worker_count(void)
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? (int)cores : 1;
}

void run_pool_jobs(int count, size_t buffer_size, pool_job job, void *context)
{
    std::atomic<int> next{0};
    auto work = [&]() {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[buffer_size]);
        for (int index; (index = next.fetch_add(1)) < count;)
            job(context, index, buffer.get());
    };
    const int workers = std::min(pool_worker_count(), count);
    std::vector<std::thread> helpers;
    for (int i = 1; i < workers; i++)
        helpers.emplace_back(work);
    if (count > 0)
        work();
    for (std::thread &helper : helpers)
        helper.join();
}
