#pragma once

struct Game;
class FigureSink;
class PanelWriter;

// Keeps each player's distance from the stage centre and its running mean, and the shares of
// sampled ticks in which the player was the closest to the centre and the one above the
// others (the smallest height sum); reports both shares. Ties go to the lower port. Empty
// ports are never chosen: their position fields hold stale values.
void trackPositions(Game* game, PanelWriter* panels, FigureSink* sink);
