#pragma once

#include <QString>

// Plays the one recording in `folder` with the Linux ringside-replay of `bin`, headless and
// fast, and says why it did not reach its end frame: empty when it did (exit 0; 6 is a file
// cut short).
QString replayToItsEnd(const QString& bin, const QString& folder);
