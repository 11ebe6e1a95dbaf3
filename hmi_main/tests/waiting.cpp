/*
 * Puts a time limit on work or a condition, so that a hang becomes a false result. The work runs
 * either on a detached thread or on the caller's own with a watchdog beside it.
 */
#include "waiting.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

bool returnsWithin(int ms, std::function<void()> work)
{
    // Shared with the thread, which may set it long after this function has timed out and
    // returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([done, work] {
        work();
        done->set_value();
    }).detach();
    return returned.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

bool returnsHereWithin(int ms, const std::function<void()>& work, const std::function<void()>& rescue)
{
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
    bool rescued = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate also covers work that finished before this wait began, when the
        // notification would be missed.
        if (returned.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done; }))
            return;
        rescued = true;
        // Released first, since the freed caller needs the mutex to set `done`.
        lock.unlock();
        rescue();
    });
    work();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    returned.notify_one();
    // After the join `rescued` can be read without the lock.
    watchdog.join();
    return !rescued;
}

long long millisecondsTaken(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool becomesTrueWithin(int ms, const std::function<bool()>& condition)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
