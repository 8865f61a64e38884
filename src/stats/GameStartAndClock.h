#pragma once

struct Game;
class FigureSink;
class GameClock;
class PanelWriter;

// Starts tracking a game when the scene byte says "in game" and the stage has just changed,
// then turns every change of the match clock into one elapsed second. A clock that goes up
// means another game began without the end scene: that game is closed and a new panel opened,
// without clearing the record. `clock` holds the clock value between ticks.
void trackGameStartAndClock(Game* game, PanelWriter* panels, FigureSink* sink, GameClock* clock);
