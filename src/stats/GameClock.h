#pragma once

#include <cstdint>

// What the clock handler remembers between ticks: the match clock at its previous processed
// change. It outlives every game (a record reset leaves it alone) and is set back at every
// game start, so that the first clock change of a game is never taken for another game. The
// tracker owns it.
class GameClock
{
public:
    // A game has started: no clock change of it has been seen yet.
    void restart() { lastSecondsLeft = NoClockSeen; }
    // Whether the clock shows more seconds left than at its previous change: another game
    // began without the end scene.
    bool wentUp(std::uint32_t secondsLeft) const { return secondsLeft > lastSecondsLeft; }
    void note(std::uint32_t secondsLeft) { lastSecondsLeft = secondsLeft; }

private:
    static constexpr std::uint32_t NoClockSeen = 0xFFFFFFFF;
    std::uint32_t lastSecondsLeft = NoClockSeen;
};
