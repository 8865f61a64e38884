/*
 * Binds four fields to their MemoryMap entries and resets the mirror, leaving `gamesClosed` and
 * `kos` as they are.
 */
#include "game/Game.h"

Game::Game()
    : stage(0, MemoryMap::Stage), secondsLeft(0, MemoryMap::SecondsLeft), menu(0, MemoryMap::Menu),
      paused(0, MemoryMap::Paused)
{}

void Game::resetClock()
{
    stage.reset(0);
    secondsLeft.reset(0);
    seconds = 0;
}

void Game::resetGame()
{
    for (auto& p : players)
        p.resetPlayer();
    resetClock();
    menu.reset(0);
    inGame = false;
}
