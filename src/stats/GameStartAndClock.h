#pragma once

#include <cstdint>

struct Game;
class MainWindow;
class RVClient;

// Starts tracking a game when the scene byte says "in game" and the stage has just changed,
// then turns every change of the match clock into one elapsed second. A clock that goes up
// means another game began without the end scene: that game is closed and a new panel opened,
// without clearing the record.
void trackGameStartAndClock(Game* game, MainWindow* window, RVClient* client);

// The clock value at the previous processed clock change, NoClockSeen before a game's first.
// It outlives every game (a record reset leaves it alone) and is set back at every game
// start, so that the first clock change of a game is never taken for another game.
constexpr std::uint32_t NoClockSeen = 0xFFFFFFFF;
extern std::uint32_t lastSecondsLeft;
