// The order of names as people count: "Setup 2" before "Setup 10".
#pragma once

#include <QString>

// Whether `a` comes before `b` when runs of digits compare as the numbers they spell and the
// rest compares without regard to case; names equal that way fall back to their exact text,
// so that the order is total.
bool naturalLess(const QString& a, const QString& b);
