#pragma once

#include "DolphinAgent.h"
#include "StatHandler.h"

#include <QTimer>

struct Game;
class MainWindow;
class RVClient;

// Drives the program: once per second it tries to attach to the emulator while it is not
// attached, and on every tick it refreshes the record from the emulator's memory and runs
// the six statistics handlers. When the emulator is lost it clears the window, the record
// and the statistics service. Lives on the GUI thread from start-up until the application is
// about to quit, when quit() deletes it.
class Tracker
{
public:
    // Makes the first attach attempt, which ends the program when it lacks the rights to
    // read another process's memory, and starts the one-second retry.
    Tracker(Game* game, MainWindow* window, RVClient* client);
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    void retryAttach();
    void tick();
    // The Reset button's share: the window has already cleared its panels.
    void reset();
    // Releases the emulator and deletes the tracker.
    void quit();

    bool isAttached() const { return attached; }

private:
    ~Tracker() = default; // only quit() ends a tracker

    Game* game;
    MainWindow* window;
    RVClient* client;
    DolphinAgent agent;
    std::array<StatHandler, StatHandlerCount> handlers;
    bool attached = false;
    // The emulator-lost box inside read() runs a nested event loop; no tick may start there.
    bool ticking = false;
    // Owned here so that no retry can reach a tracker that quit() has deleted.
    QTimer retryTimer;
};
