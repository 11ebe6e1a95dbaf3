// Development build: the host clock is never touched.
#include "system_clock.h"
#include "system_clock_recorded.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<long long> g_lastRequest{0};
std::atomic<int> g_requests{0};
}  // namespace

void setSystemClock(time_t seconds)
{
    g_lastRequest = seconds;
    // Counted after the time is stored, so a thread that sees the new count also reads this
    // request's time or a later one.
    ++g_requests;
    std::printf("system clock: set to %lld requested (recorded only, host clock unchanged)\n", (long long)seconds);
}

time_t recordedSystemClock()
{
    return time_t(g_lastRequest.load());
}

int recordedSystemClockRequests()
{
    return g_requests.load();
}
