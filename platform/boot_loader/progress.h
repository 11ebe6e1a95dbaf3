// The progress display of "ispkx progress": bytes written and verified
// against twice isp_size_total, as a bar on a terminal and as a line per
// 10 % otherwise.
#pragma once

#include <cstdint>

class progress_display {
public:
    progress_display();
    void restart();
    // Adds the figures of one "ispkx progress" and redraws against `total`
    // (the bytes to write; each is also verified).
    void add(uint64_t written, uint64_t verified, uint64_t total);
    // Ends a bar line on a terminal.
    void finish();

private:
    bool terminal_;
    uint64_t written_ = 0;
    uint64_t verified_ = 0;
    int shown_ = -1;  // last percentage (terminal) or tenth (lines) shown
};
