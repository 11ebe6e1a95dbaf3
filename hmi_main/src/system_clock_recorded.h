// What the recording build of setSystemClock() was asked to do.
#pragma once

#include <ctime>

time_t recordedSystemClock();
int recordedSystemClockRequests();
