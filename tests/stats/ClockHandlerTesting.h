#pragma once

// Test support only; the program never includes this header. The clock handler keeps the
// clock value of its previous change for the whole process; a test starts each case from
// the value a freshly started process has.
void resetClockHandlerForTesting();
