#include "Game.h"

Game::Game()
    : stage(0, 0x49C618, 0x49DA70, 0x49E750, 0x48F7D8),
      secondsLeft(0, 0x469700, 0x46A9E8, 0x46B6C8, 0x45C4D0),
      menu(0, 0x65AA94, 0x65BEF4, 0x65CC14, 0x684F74),
      paused(0, 0x477DA0, 0x479088, 0x479D68, 0x46AB70)
{
}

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
