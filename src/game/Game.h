#pragma once

#include "game/KoTable.h"
#include "game/MemoryField.h"
#include "game/Player.h"

#include <cstdint>

// The one live mirror of the running game. Written only on the GUI thread (memory read,
// handlers, resets); the query threads read single SharedValues of it.
struct Game
{
    MemoryField<std::uint32_t> stage;
    MemoryField<std::uint32_t> secondsLeft;
    SharedValue<std::uint32_t> seconds; // clock changes seen in the current game
    Player players[4];                  // index 0 to 3 = ports 1 to 4
    MemoryField<std::uint8_t> menu;     // 0x80 a match under way, 0x81 a match just ended
    MemoryField<std::uint8_t> paused;
    bool inGame = false;
    // Games closed since start-up (a new panel each): tells the steps after the handlers that
    // a new game began within the tick. Never set back.
    std::uint32_t gamesClosed = 0;
    KoTable kos;

    Game();
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    Player& player(int index) { return players[index]; }
    const Player& player(int index) const { return players[index]; }

    void resetClock();
    // Players, then clock, then menu and inGame; `paused` and the block descriptors stay.
    void resetGame();
};

// Scene byte values.
constexpr std::uint8_t MenuInGame = 0x80;
constexpr std::uint8_t MenuGameEnded = 0x81;
