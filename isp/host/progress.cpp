// The progress line on a terminal: "<done> of <total>, <rate>/s, <m:ss>
// left", redrawn at most ten times a second while the pool works, and taken
// away between its passes, so that what the operation prints to standard
// output in between stands on lines of its own.
#include "host/progress.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

typedef std::chrono::steady_clock clock_type;

struct progress_state {
    bool active = false;    // a run is counted and shown
    bool visible = false;   // the line is on the terminal now
    uint64_t total = 0;
    uint64_t done = 0;
    clock_type::time_point started;
    clock_type::time_point drawn;
    std::mutex lock;
};

progress_state progress;

void format_bytes(char *out, size_t capacity, double bytes)
{
    const char *units[] = {"B", "KiB", "MiB", "GiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 3) {
        bytes /= 1024;
        unit++;
    }
    snprintf(out, capacity, unit ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
}

void draw(clock_type::time_point now)
{
    const uint64_t done = progress.done < progress.total ? progress.done : progress.total;
    const double seconds = std::chrono::duration<double>(now - progress.started).count();
    char done_text[32], total_text[32], rate_text[32], left_text[32] = "--:--";
    format_bytes(done_text, sizeof done_text, (double)done);
    format_bytes(total_text, sizeof total_text, (double)progress.total);
    const double rate = seconds > 0 ? done / seconds : 0;
    format_bytes(rate_text, sizeof rate_text, rate);
    if (rate > 0) {
        const unsigned left = (unsigned)((progress.total - done) / rate + 0.5);
        snprintf(left_text, sizeof left_text, "%u:%02u", left / 60, left % 60);
    }
    fprintf(stderr, "\r%s of %s, %s/s, %s left\033[K", done_text, total_text, rate_text,
            left_text);
    fflush(stderr);
    progress.drawn = now;
    progress.visible = true;
}

void take_away(void)
{
    if (progress.visible) {
        fprintf(stderr, "\r\033[K");
        fflush(stderr);
    }
    progress.visible = false;
}

}  // namespace

void progress_start(uint64_t total)
{
    std::lock_guard<std::mutex> hold(progress.lock);
    progress.active = isatty(STDERR_FILENO);
    progress.total = total;
    progress.done = 0;
    progress.started = clock_type::now();
}

void progress_advance(uint64_t bytes)
{
    std::lock_guard<std::mutex> hold(progress.lock);
    progress.done += bytes;
    const clock_type::time_point now = clock_type::now();
    if (progress.active &&
        (!progress.visible || now - progress.drawn >= std::chrono::milliseconds(100)))
        draw(now);
}

void progress_pause(void)
{
    std::lock_guard<std::mutex> hold(progress.lock);
    take_away();
}

void progress_end(void)
{
    std::lock_guard<std::mutex> hold(progress.lock);
    take_away();
    progress.active = false;
}
