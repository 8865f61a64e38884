#include "ClockHandlerTesting.h"

#include "GameStartAndClock.h"

void resetClockHandlerForTesting()
{
    lastSecondsLeft = NoClockSeen;
}
