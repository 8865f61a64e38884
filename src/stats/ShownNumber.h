#pragma once

#include <QString>

// The text of a number as a panel cell shows it (fixed notation, no decimals), remembered
// with the value it was made from: a rate such as damage per minute is worked out on every
// tick but changes only a few times a second, so most ticks reuse the text instead of
// formatting and allocating it again.
class ShownNumber
{
public:
    // The text of `value`, made afresh only when `value` differs from the last one bit for
    // bit (so that not-a-number is reused, and -0 and 0 are never mixed up).
    const QString& text(double value);

private:
    double value = 0.0;
    QString shown;
    bool made = false;
};
