// The progress display of "ispkx progress": bytes written and verified
// against twice isp_size_total.  On a terminal a bar stays on the console's
// last line while the script's output scrolls above it; otherwise a line
// per 10 %.
#pragma once

#include <cstdint>
#include <string>

class progress_display {
public:
    progress_display();
    void restart();
    // Adds the figures of one "ispkx progress" and redraws against `total`
    // (the bytes to write; each is also verified).
    void add(uint64_t written, uint64_t verified, uint64_t total);
    // Leaves the bar where it is, on a line of its own.
    void finish();

private:
    bool terminal_;
    uint64_t written_ = 0;
    uint64_t verified_ = 0;
    int shown_ = -1;  // last percentage (terminal) or tenth (lines) shown
};

// On a terminal, routes standard output through the console that keeps the
// bar at the bottom; does nothing otherwise.
void install_console(void);
