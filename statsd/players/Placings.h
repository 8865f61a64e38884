// The placings of a finished game, from what the intake hears of it.
#pragma once

#include <QtGlobal>
#include <array>

// A finished game ranks its players: those with stocks left first (more stocks better: one
// left when the game ends, several after a time-out), then the others by when they lost
// their last stock, later better. Equal is equal: two players out in the same second share a
// place, and the next place is skipped (1, 2, 2, 4).
class Placings
{
public:
    struct Standing
    {
        bool played = false;   // the port reported its stocks in this game
        double stocks = 0;     // stocks left at the end
        qint64 outSecond = -1; // the game's second when its last stock went; -1 while it had one
    };

    // Each port's place, 1 = first; 0 for a port that did not play. A game with fewer than two
    // players has no placings (all 0).
    static std::array<int, 4> rank(const std::array<Standing, 4>& standings);
};
