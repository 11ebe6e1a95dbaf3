// Setting the system clock. Built for the unit (HMI_REAL_CLOCK) it sets the
// clock; built for a development machine it only records the request.
#pragma once

#include <ctime>

void setSystemClock(time_t seconds);
