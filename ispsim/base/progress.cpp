// The progress display: a bar redrawn on a terminal's last line, or a line
// per 10 % elsewhere.
#include "base/progress.h"

#include <cstdio>
#include <unistd.h>

namespace {

// The console on a terminal: text is written above the bar, which is
// redrawn after each complete line.
struct terminal_console {
    std::string bar;          // empty while no bar is shown
    bool line_start = true;   // the text so far ends with a line end
};
terminal_console console;

void put(const char *text, size_t length)
{
    while (length > 0) {
        const ssize_t n = write(STDOUT_FILENO, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= (size_t)n;
    }
}

void put(const std::string &text)
{
    put(text.data(), text.size());
}

ssize_t console_write(void *, const char *text, size_t length)
{
    if (!console.bar.empty() && console.line_start)
        put("\r\033[K");
    put(text, length);
    if (length > 0)
        console.line_start = text[length - 1] == '\n';
    if (!console.bar.empty() && console.line_start)
        put(console.bar);
    return (ssize_t)length;
}

}  // namespace

void install_console(void)
{
    if (!isatty(STDOUT_FILENO))
        return;
    cookie_io_functions_t functions = {nullptr, console_write, nullptr, nullptr};
    if (FILE *fp = fopencookie(nullptr, "w", functions)) {
        setvbuf(fp, nullptr, _IOLBF, 0);
        stdout = fp;
    }
}

progress_display::progress_display() : terminal_(isatty(STDOUT_FILENO)) {}

void progress_display::restart()
{
    finish();
    written_ = verified_ = 0;
    shown_ = -1;
}

void progress_display::add(uint64_t written, uint64_t verified, uint64_t total)
{
    written_ += written;
    verified_ += verified;
    if (total == 0)
        return;
    // In 128 bits: a script may announce any 64-bit total, and twice that
    // must not wrap to zero.
    uint64_t percent = (uint64_t)((unsigned __int128)(written_ + verified_) * 100 /
                                  (2 * (unsigned __int128)total));
    if (percent > 100)
        percent = 100;
    if (terminal_) {
        if ((int)percent == shown_)
            return;
        const int width = 40, filled = (int)(percent * width / 100);
        char text[160];
        snprintf(text, sizeof text, "[%s%s] %3d%%  written 0x%llx  verified 0x%llx",
                 std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                 (int)percent, (unsigned long long)written_, (unsigned long long)verified_);
        fflush(stdout);
        console.bar = text;
        if (console.line_start)
            put("\r\033[K" + console.bar);
        shown_ = (int)percent;
        return;
    }
    const int tenth = (int)(percent / 10);
    if (tenth > shown_) {
        if (shown_ >= 0 || tenth > 0)
            printf("progress: %d%% (written 0x%llx, verified 0x%llx of 0x%llx)\n", tenth * 10,
                   (unsigned long long)written_, (unsigned long long)verified_,
                   (unsigned long long)total);
        shown_ = tenth;
    }
}

void progress_display::finish()
{
    if (!terminal_ || console.bar.empty())
        return;
    fflush(stdout);
    if (console.line_start)
        put("\n");
    console.bar.clear();
}
