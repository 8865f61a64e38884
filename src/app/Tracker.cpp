#include "Tracker.h"

#include "FigureEvent.h"
#include "Game.h"
#include "MainWindow.h"
#include "MessageBoxNotifier.h"
#include "RVClient.h"

#include <memory>

Tracker::Tracker(Game* game, MainWindow* window, RVClient* client)
    : game(game), window(window), client(client), agent(std::make_unique<MessageBoxNotifier>()),
      handlers(statHandlers())
{
    attached = agent.attach();
    if (attached)
        publish(FigureEvent::Kind::Attach);

    // A precise timer: the coarse kind may fire 5 % late, which a new game would wait for.
    retryTimer.setTimerType(Qt::PreciseTimer);
    retryTimer.start(1000);
    QObject::connect(&retryTimer, &QTimer::timeout, &retryTimer, [this] { retryAttach(); });
}

void Tracker::retryAttach()
{
    if (attached)
        return;
    attached = agent.attach();
    if (attached)
        publish(FigureEvent::Kind::Attach);
}

void Tracker::tick()
{
    if (!attached || ticking)
        return;
    ticking = true;
    attached = agent.read(game);
    if (!attached) {
        // The emulator ended (after its box was closed), the disc changed or the game was
        // stopped: start the series afresh everywhere.
        publish(FigureEvent::Kind::Detach);
        window->resetPanels();
        game->resetGame();
        client->sendReset();
    } else {
        for (auto& handler : handlers)
            handler(game, window, client);
    }
    publish(FigureEvent::Kind::TickEnd);
    ticking = false;
}

void Tracker::reset()
{
    game->resetGame();
    client->sendReset();
}

void Tracker::quit()
{
    retryTimer.stop();
    agent.close();
    if (attached) {
        attached = false;
        publish(FigureEvent::Kind::Detach);
    }
}

void Tracker::publish(FigureEvent::Kind kind)
{
    client->figureStream().publish(FigureEvent::mark(kind));
}
