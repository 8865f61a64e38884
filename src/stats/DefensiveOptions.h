#pragma once

struct Game;
class MainWindow;
class RVClient;

// Counts rolls, spot dodges and air dodges from each player's action state and keeps the
// share of sampled ticks spent shielding; reports all four. Writes nothing into the panels.
void trackDefensiveOptions(Game* game, MainWindow* window, RVClient* client);
