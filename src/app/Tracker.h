#pragma once

#include "emulator/DolphinAgent.h"
#include "stats/FigureEvent.h"
#include "stats/GameClock.h"
#include "stats/KoMatrix.h"
#include "stats/StatHandler.h"

#include <QTimer>
#include <memory>

struct Game;
class FigureStream;
class MainWindow;
class RecordingSession;

// What the tracker builds its agent from. Empty parts are the program's own: message boxes,
// the platform's process access, the steady clock. A recording session, when given, hears
// where each attach and each tick begins and ends.
struct AgentParts
{
    std::unique_ptr<AgentNotifier> notifier;
    std::unique_ptr<ProcessAccess> access;
    DolphinAgent::Clock clock;
    RecordingSession* recording = nullptr;
};

// Drives the program: once per second it tries to attach to the emulator while it is not
// attached, and on every tick it refreshes the record from the emulator's memory and runs
// the six statistics handlers, which write into the window and report to the figure stream,
// then the KO matrix step.
// When the emulator is lost it clears the window, the record and the stream's listeners. The
// figure stream learns from it when the emulator is attached or lost and where each tick
// ends. It keeps the clock handler's state, which outlives every game, and the KO matrix's. Lives
// on the GUI thread; the start-up code owns it. When the application is about to quit, quit() lets
// go of the emulator and stops the retries.
class Tracker
{
public:
    // Makes the first attach attempt, which ends the program when it lacks the rights to
    // read another process's memory, and starts the one-second retry.
    Tracker(Game* game, MainWindow* window, FigureStream* stream, AgentParts parts = {});
    ~Tracker() = default;
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // The tick timer runs only while the emulator is attached, so that a program with no
    // emulator to follow is not woken 60 times a second: started here if attached (its
    // first tick one interval later), then at every attach, right after a first tick;
    // stopped whenever the emulator is lost.
    void driveTicks(QTimer* timer);

    void retryAttach();
    void tick();
    // The Reset button's share: the window has already cleared its panels.
    void reset();
    // Releases the emulator; no retry attaches it again.
    void quit();

    bool isAttached() const { return attached; }

private:
    // Tells the figure stream what the tracker alone knows: attached, detached, and where
    // each tick ends.
    void publish(FigureEvent::Kind kind);
    bool attachAgent();

    Game* game;
    MainWindow* window;
    FigureStream* stream;
    DolphinAgent agent;
    RecordingSession* recording;
    GameClock clock;
    KoMatrix koMatrix;
    std::array<StatHandler, StatHandlerCount> handlers;
    bool attached = false;
    // The emulator-lost box inside read() runs a nested event loop; no tick may start there.
    bool ticking = false;
    // Owned here so that no retry outlives the tracker.
    QTimer retryTimer;
    QTimer* tickTimer = nullptr; // the start-up code's
};
