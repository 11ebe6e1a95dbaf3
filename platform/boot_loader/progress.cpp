#include "progress.h"

#include <cstdio>
#include <string>
#include <unistd.h>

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
    uint64_t percent = (written_ + verified_) * 100 / (2 * total);
    if (percent > 100)
        percent = 100;
    if (terminal_) {
        if ((int)percent == shown_)
            return;
        const int width = 40, filled = (int)(percent * width / 100);
        printf("\r[%s%s] %3d%%  written 0x%llx  verified 0x%llx",
               std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
               (int)percent, (unsigned long long)written_, (unsigned long long)verified_);
        if (percent == 100)
            printf("\n");
        fflush(stdout);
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
    if (terminal_ && shown_ >= 0 && shown_ < 100)
        printf("\n");
}
