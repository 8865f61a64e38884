#pragma once

// Test support, compiled into the tests only. The clock handler keeps the clock value of its
// previous change for the whole process; a test starts each case from the value a freshly
// started process has.
void resetClockHandlerForTesting();
