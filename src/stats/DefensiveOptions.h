#pragma once

struct Game;
class FigureSink;
class PanelWriter;

// Counts rolls, spot dodges and air dodges from each player's action state and keeps the
// share of sampled ticks spent shielding; reports all four. Writes nothing into the panels.
void trackDefensiveOptions(Game* game, PanelWriter* panels, FigureSink* sink);
