#pragma once

struct Game;
class MainWindow;
class RVClient;

// Closes a tracked game when the scene byte turns to "game ended": credits the winner when
// several players still hold stocks, opens the next panel with the same character pictures,
// announces the new round and the characters, and clears the record.
void trackGameEnd(Game* game, MainWindow* window, RVClient* client);

// Credits the winner of a game that ends with several players holding stocks: the present
// player with the most stocks, then the one nearest the stage centre, then the lowest port.
// Present players not yet counted in this series start from 0. Callers count first.
void awardGame(Game* game, MainWindow* window);
