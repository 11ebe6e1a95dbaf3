// Work on file data is cut into independent jobs (a chunk's digest, a piece
// of a copy, a run of cipher segments).  A pool of one worker per core runs
// them; each worker has its own buffer, and results are stored by job index,
// never by the order in which workers finish.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs job(index, buffer) for every index from 0 to count - 1 and returns
// when all are done.  `buffer` is the worker's own, `buffer_size` bytes.
// A job returns the number of data bytes it has dealt with, for the
// progress display.
typedef uint64_t (*pool_job)(void *context, int index, uint8_t *buffer);
void run_pool_jobs(int count, size_t buffer_size, pool_job job, void *context);

// For work that picks its own jobs: runs worker(context, worker, buffer) on
// at most `most_workers` workers (numbered from 0) and returns when all have
// returned.  The worker reports its progress itself.
typedef void (*pool_worker)(void *context, int worker, uint8_t *buffer);
void run_pool_workers(int most_workers, size_t buffer_size, pool_worker worker,
                      void *context);

// The number of workers: one per core, or the number that ISP_WORKERS
// gives (1 to MAX_POOL_WORKERS); any other value of it ends the run with a
// message.  The output is the same whatever the number.
#define WORKERS_ENV "ISP_WORKERS"
#define MAX_POOL_WORKERS 256
int pool_worker_count(void);

// Buffer of each worker for copies and digests.
#define POOL_BUFFER_SIZE 0x200000u
