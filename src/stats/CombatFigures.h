#pragma once

struct Game;
class FigureSink;
class PanelWriter;

// Counts the sampled ticks of each player (also while paused), shows the character picture
// at the first one, and keeps the kills, deaths, damage, damage per minute and self-destructs
// cells and messages up to date. Cells other than damage per minute change only with their
// value.
void trackCombatFigures(Game* game, PanelWriter* panels, FigureSink* sink);
