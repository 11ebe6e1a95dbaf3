// The pool that runs the tool's data work on every core: workers take jobs
// in index order from a shared counter, each with a buffer of its own.
#include "engine/work_pool.h"

#include "host/failure.h"
#include "host/progress.h"
#include "host/run_cleanup.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

int pool_worker_count(void)
{
    const char *setting = getenv(WORKERS_ENV);
    if (setting && *setting) {
        char *end;
        const long workers = strtol(setting, &end, 10);
        if (*end != '\0' || setting[0] < '0' || setting[0] > '9' || workers < 1 ||
            workers > MAX_POOL_WORKERS)
            isp_fail_msg("Error: %s must be a number of workers from 1 to %d; unset it "
                         "for one worker per core.\n", WORKERS_ENV, MAX_POOL_WORKERS);
        return (int)workers;
    }
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? (int)cores : 1;
}

namespace {

// Each worker's buffer is kept for the run, so that the passes of one
// sub-command don't fault its pages in again.
struct worker_buffer {
    std::unique_ptr<uint8_t[]> memory;
    size_t size = 0;
};

uint8_t *buffer_of_worker(worker_buffer &buffer, size_t size)
{
    if (buffer.size < size) {
        buffer.memory.reset(new uint8_t[size]);
        buffer.size = size;
    }
    return buffer.memory.get();
}

}  // namespace

void run_pool_workers(int most_workers, size_t buffer_size, pool_worker worker,
                      void *context)
{
    const int workers = std::min(pool_worker_count(), most_workers);
    static std::vector<worker_buffer> buffers;
    if ((int)buffers.size() < workers)
        buffers.resize(workers);
    auto work = [&](int index) {
        worker(context, index, buffer_of_worker(buffers[index], buffer_size));
    };
    std::vector<std::thread> helpers;
    // Stop signals go to this thread alone, which registers the names the
    // clean-up removes.
    hold_stop_signals();
    for (int i = 1; i < workers; i++)
        helpers.emplace_back(work, i);
    release_stop_signals();
    if (workers > 0)
        work(0);
    for (std::thread &helper : helpers)
        helper.join();
    progress_pause();
}

namespace {

struct job_list {
    int count;
    pool_job job;
    void *context;
    std::atomic<int> next{0};
};

void take_jobs_in_order(void *context, int, uint8_t *buffer)
{
    job_list &list = *static_cast<job_list *>(context);
    for (int index; (index = list.next.fetch_add(1)) < list.count;)
        progress_advance(list.job(list.context, index, buffer));
}

}  // namespace

void run_pool_jobs(int count, size_t buffer_size, pool_job job, void *context)
{
    job_list list{count, job, context};
    run_pool_workers(count, buffer_size, take_jobs_in_order, &list);
}
