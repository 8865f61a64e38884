#include "app/Program.h"

#include "app/MessageBoxNotifier.h"
#include "app/RecordingSink.h"
#include "app/Tracker.h"
#include "config/Settings.h"
#include "emulator/PlatformProcessAccess.h"
#include "game/Game.h"
#include "net/RVClient.h"
#include "net/RVFeed.h"
#include "net/RVServer.h"
#include "recording/RecordingSession.h"
#include "stats/FigureEvent.h"
#include "stats/FigureStream.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <array>
#include <cstring>
#include <new>

namespace {

// The longest the program's end waits for the service and for the feed's clients.
constexpr int ServiceCloseWaitMs = 1500;
constexpr int FeedCloseWaitMs = 1000;

// The one live record starts from zero bytes, so that nothing in it is left undefined.
Game* createGame()
{
    void* memory = ::operator new(sizeof(Game));
    std::memset(memory, 0, sizeof(Game));
    return new (memory) Game;
}

// The feed joins the figure stream before the tracker's first attach, so that it hears it.
// An address it cannot have is said on the console; the program runs on without the feed.
RVFeed* startFeed(const Program& program, const Endpoints& endpoints)
{
    MainWindow* window = program.window;
    auto* feed = new RVFeed(
        program.game,
        [window] {
            return std::array<int, 4>{window->scores[0], window->scores[1], window->scores[2],
                                      window->scores[3]};
        },
        FeedOrigins(endpoints.feedOrigins));
    const QString where = endpoints.feedAddress.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]").arg(endpoints.feedAddress.toString())
                              : endpoints.feedAddress.toString();
    if (!feed->listen(endpoints.feedAddress, endpoints.feedPort)) {
        qWarning("Feed: cannot listen on %s:%u (%s); running without the feed", qPrintable(where),
                 unsigned(endpoints.feedPort), qPrintable(feed->errorString()));
        delete feed;
        return nullptr;
    }
    qInfo("Feed on ws://%s:%u", qPrintable(where), unsigned(feed->serverPort()));
    program.stream->addSink(feed);
    return feed;
}

// Records through a session in `folder`: the agent's parts are wrapped so that each answer
// they give is written down. A folder that cannot be made is said on the console; the
// program runs on without recording.
std::unique_ptr<RecordingSession> startRecording(const QString& folder, AgentParts& agent)
{
    auto session = std::make_unique<RecordingSession>(
        folder.toStdString(), QCoreApplication::applicationVersion().toStdString());
    if (!session->prepare()) {
        qWarning("Recording: %s; running without recording", session->error().c_str());
        return nullptr;
    }
    qInfo("Recording to %s", qPrintable(folder));
    agent.notifier = session->wrap(agent.notifier ? std::move(agent.notifier)
                                                  : std::make_unique<MessageBoxNotifier>());
    agent.access =
        session->wrap(agent.access ? std::move(agent.access) : createPlatformProcessAccess());
    agent.clock = session->wrap(agent.clock ? std::move(agent.clock)
                                            : DolphinAgent::Clock(&std::chrono::steady_clock::now));
    agent.recording = session.get();
    return session;
}

// What the user does that changes what the program sends, and the series id, go into the
// recording as they happen: the names and the ids from the stream, the Reset from its button.
void recordUserActions(Program& program)
{
    RecordingSession* session = program.recording.get();
    program.recordingSink = std::make_unique<RecordingSink>(session, program.stream);
    QObject::connect(program.window->resetButton, &QPushButton::released,
                     program.window->resetButton, [session] { session->reset(); });
}

// The service's commands for this station. With remote control on they act as the user would:
// each name that differs from its field is typed into it (the field's own edit signal runs
// the window's and the stream's name handling), and a new series is a click on Reset.
void takeServiceCommands(MainWindow* window, RVClient* client, const Endpoints& endpoints)
{
    client->setStation(endpoints.station, endpoints.remoteControl);
    if (endpoints.station.isEmpty())
        return; // the service never hears of a station, so it sends no command
    window->showStation(endpoints.station);
    if (!endpoints.remoteControl) {
        QObject::connect(client, &RVClient::namesCommand, client, [] {
            qInfo("Remote control is off: ignored the service's names for this station");
        });
        QObject::connect(client, &RVClient::newSeriesCommand, client, [] {
            qInfo("Remote control is off: ignored the service's new series for this station");
        });
        return;
    }
    QObject::connect(client, &RVClient::namesCommand, window, [window](const QStringList& names) {
        for (int k = 0; k < 4 && k < names.size(); ++k) {
            QLineEdit* edit = window->nameEdits[k];
            if (edit->text() == names[k])
                continue;
            edit->setText(names[k]);
            emit edit->textEdited(edit->text());
        }
    });
    QObject::connect(client, &RVClient::newSeriesCommand, window,
                     [window] { window->resetButton->click(); });
}

} // namespace

Endpoints programEndpoints()
{
    Endpoints endpoints{Settings::statsHost(), Settings::StatsPort, RVServer::Port};
    const FeedListen feed = Settings::feedListen();
    if (!feed.error.isEmpty())
        qWarning("%s; the feed is off", qPrintable(feed.error));
    endpoints.feedOn = feed.on;
    endpoints.feedAddress = feed.address;
    endpoints.feedPort = feed.port;
    endpoints.feedOrigins = Settings::feedOrigins();
    const QueryListen query = Settings::queryListen();
    if (!query.error.isEmpty())
        qWarning("%s; the query server listens on 127.0.0.1 only", qPrintable(query.error));
    endpoints.queryAddress = query.address;
    endpoints.station = Settings::station();
    const RemoteControl control = Settings::remoteControl();
    if (!control.error.isEmpty())
        qWarning("%s; remote control is off", qPrintable(control.error));
    endpoints.remoteControl = control.on;
    return endpoints;
}

Program::Program() = default;
Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;
Program::~Program() = default;

Program startProgram(int& argc, char** argv, const Endpoints& endpoints)
{
    return startProgram(argc, argv, endpoints, AgentParts());
}

Program startProgram(int& argc, char** argv, const Endpoints& endpoints, AgentParts agent,
                     const QString& recordFolder, WindowPictures pictures)
{
    Program program;
    // The window comes first: it creates the application object every other object needs.
    program.window = new MainWindow(argc, argv, pictures);
    program.game = createGame();
    program.stream = new FigureStream;
    program.client = new RVClient(endpoints.statsHost, endpoints.statsPort,
                                  endpoints.statsPageBaseUrl, program.stream);
    program.stream->addSink(program.client);
    program.server =
        new RVServer(program.game, program.client, endpoints.queryPort, endpoints.queryAddress);
    if (endpoints.feedOn)
        program.feed = startFeed(program, endpoints);
    if (!recordFolder.isEmpty())
        program.recording = startRecording(recordFolder, agent);
    program.tracker =
        std::make_unique<Tracker>(program.game, program.window, program.stream, std::move(agent));

    MainWindow* window = program.window;
    RVClient* client = program.client;
    FigureStream* stream = program.stream;
    Tracker* tracker = program.tracker.get();

    program.tickTimer = new QTimer;
    program.tickTimer->setInterval(16);
    QObject::connect(program.tickTimer, &QTimer::timeout, program.tickTimer,
                     [tracker] { tracker->tick(); });
    tracker->driveTicks(program.tickTimer);

    // The window clears its panels before the tracker resets the record and the service.
    QObject::connect(window->resetButton, &QPushButton::released, window->resetButton,
                     [window] { window->resetPanels(); });
    QObject::connect(window->resetButton, &QPushButton::released, window->resetButton,
                     [tracker] { tracker->reset(); });

    QObject::connect(window, &MainWindow::signalScores, window, [stream](const char* scores) {
        stream->publish(FigureEvent::scores(scores));
    });

    // On every edit the stream hears the name before the table shows it. Both read the
    // field's whole text when they run.
    for (int k = 0; k < 4; ++k) {
        QLineEdit* edit = window->nameEdits[k];
        QObject::connect(edit, &QLineEdit::textEdited, edit, [window, stream, k] {
            const QByteArray name = window->nameEdits[k]->text().toUtf8();
            stream->publish(FigureEvent::name(k + 1, name.constData()));
        });
    }
    for (int k = 0; k < 4; ++k) {
        QLineEdit* edit = window->nameEdits[k];
        QObject::connect(edit, &QLineEdit::textEdited, edit, [window, k] {
            window->setPlayerName(k + 1, window->nameEdits[k]->text());
        });
    }

    QObject::connect(client, SIGNAL(signalId(const QString&)), window, SLOT(setId(const QString&)));
    takeServiceCommands(window, client, endpoints);
    if (program.recording)
        recordUserActions(program);

    // The end, however it comes (the window closed, a signal, the session's end): no tick
    // reaches the tracker once it has let go of the emulator; the tracker's quit ends the
    // recording with its end frame, on the disk; the service gets what is queued and a clean
    // close; the feed's clients are told. Each wait is bounded: on Windows this runs inside
    // the session's end, which the system cuts short after a few seconds.
    QTimer* tickTimer = program.tickTimer;
    RVFeed* feed = program.feed;
    QObject::connect(window->application, &QCoreApplication::aboutToQuit, window->application,
                     [tickTimer, tracker, client, feed] {
                         tickTimer->stop();
                         tracker->quit();
                         client->close(ServiceCloseWaitMs);
                         if (feed)
                             feed->close(FeedCloseWaitMs);
                     });

    // The score signal reaches the stream by now: the empty score goes out too.
    window->resetPanels();
    return program;
}
