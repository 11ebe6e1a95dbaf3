// When standard error is a terminal, an operation that moves much data shows
// one line there: bytes done of bytes to do, the rate and the time left,
// cleared at the end.  Otherwise nothing is shown.  The work pool counts the
// bytes its jobs have dealt with.
#pragma once

#include <cstdint>

// Starts the line for a run that is to deal with `total` bytes.
void progress_start(uint64_t total);
// Counts `bytes` as done and shows the line (called by the pool, from any
// worker).
void progress_advance(uint64_t bytes);
// Takes the line away until the next bytes are counted (the pool, between
// its passes).
void progress_pause(void);
// Clears the line; nothing happens when none is shown.
void progress_end(void);
