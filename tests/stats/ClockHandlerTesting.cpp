/*
 * Sets the process-wide lastSecondsLeft to NoClockSeen, so no earlier clock value carries over.
 */
#include "tests/stats/ClockHandlerTesting.h"

#include "stats/GameStartAndClock.h"

void resetClockHandlerForTesting()
{
    lastSecondsLeft = NoClockSeen;
}
