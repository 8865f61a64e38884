#pragma once

#include <cstdint>

// The arithmetic that the per-tick figures share.

// A running mean or share after its n-th sample: ((n - 1) x mean + sample) / n. n is at
// least 1: the combat figures count the tick's sample before the handlers that average.
inline double runningMean(double mean, double sample, std::int32_t samples)
{
    const double n = samples;
    return ((n - 1) * mean + sample) / n;
}

// The time base of the per-minute rates: before the first clock change of a game, the rate
// counts as if one second had passed.
inline double minutesPlayed(std::uint32_t seconds)
{
    return (seconds >= 1u ? seconds : 1u) / 60.0;
}
