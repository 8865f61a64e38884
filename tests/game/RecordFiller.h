#pragma once

#include <cstdint>

struct Game;

// The GUI thread's side of the race tests: one tick's writes of every field that the query
// threads read. The tick number k (below 1000) gives the counts and figures their values;
// the caller picks the values whose form its readers check.
struct TickValues
{
    std::uint8_t menu;
    std::uint32_t stage;
    double share;    // shieldedFraction, closestFraction and aboveFraction
    double distance; // averageDistance
};

void writeEveryField(Game& game, std::uint32_t k, const TickValues& values);
