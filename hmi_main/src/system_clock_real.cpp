// Unit build: sets the wall clock. Needs the privilege to do so; a refusal
// is not reported and the caller goes on.
#include "system_clock.h"

void setSystemClock(time_t seconds)
{
    const timespec now{seconds, 0};
    clock_settime(CLOCK_REALTIME, &now);
}
