#include "app/Tracker.h"

#include "app/MessageBoxNotifier.h"
#include "game/Game.h"
#include "recording/RecordingSession.h"
#include "stats/FigureEvent.h"
#include "stats/FigureStream.h"
#include "ui/MainWindow.h"

#include <memory>

Tracker::Tracker(Game* game, MainWindow* window, FigureStream* stream, AgentParts parts)
    : game(game), window(window), stream(stream),
      agent(parts.notifier ? std::move(parts.notifier) : std::make_unique<MessageBoxNotifier>(),
            std::move(parts.access), std::move(parts.clock)),
      recording(parts.recording), handlers(statHandlers(&clock))
{
    attached = attachAgent();
    if (attached)
        publish(FigureEvent::Kind::Attach);

    // A precise timer: the coarse kind may fire 5 % late, which a new game would wait for.
    retryTimer.setTimerType(Qt::PreciseTimer);
    retryTimer.start(1000);
    QObject::connect(&retryTimer, &QTimer::timeout, &retryTimer, [this] { retryAttach(); });
}

void Tracker::driveTicks(QTimer* timer)
{
    tickTimer = timer;
    if (attached)
        tickTimer->start();
}

void Tracker::retryAttach()
{
    if (attached)
        return;
    attached = attachAgent();
    if (!attached)
        return;
    publish(FigureEvent::Kind::Attach);
    if (tickTimer) {
        tickTimer->start();
        tick(); // the game is read at once, not an interval later
    }
}

void Tracker::tick()
{
    if (!attached || ticking)
        return;
    ticking = true;
    if (recording)
        recording->beginTick();
    attached = agent.read(game);
    if (!attached) {
        // The emulator ended (after its box was closed), the disc changed or the game was
        // stopped: start the series afresh everywhere.
        publish(FigureEvent::Kind::Detach);
        window->resetPanels();
        game->resetGame();
        koMatrix.restartSeries(game);
        publish(FigureEvent::Kind::Reset);
        if (tickTimer)
            tickTimer->stop();
    } else {
        for (auto& handler : handlers)
            handler(game, window, stream);
        // After every message the handlers send: the service hears what it always did first.
        koMatrix.track(game, stream);
    }
    publish(FigureEvent::Kind::TickEnd);
    if (recording)
        recording->endTick(attached);
    ticking = false;
}

bool Tracker::attachAgent()
{
    if (recording)
        recording->beginAttach();
    const bool found = agent.attach();
    if (recording)
        recording->endAttach(found);
    return found;
}

void Tracker::reset()
{
    game->resetGame();
    koMatrix.restartSeries(game);
    publish(FigureEvent::Kind::Reset);
}

void Tracker::quit()
{
    retryTimer.stop();
    agent.close();
    if (attached) {
        attached = false;
        publish(FigureEvent::Kind::Detach);
    }
    if (recording)
        recording->finish();
}

void Tracker::publish(FigureEvent::Kind kind)
{
    stream->publish(FigureEvent::mark(kind));
}
