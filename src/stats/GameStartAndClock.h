#pragma once

struct Game;
class MainWindow;
class RVClient;

// Starts tracking a game when the scene byte says "in game" and the stage has just changed,
// then turns every change of the match clock into one elapsed second. A clock that goes up
// means another game began without the end scene: that game is closed and a new panel opened,
// without clearing the record.
void trackGameStartAndClock(Game* game, MainWindow* window, RVClient* client);
