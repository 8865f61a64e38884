// bench-feed: what the feed costs the tick, with 0, 1, 16 and 64 clients connected.
//   build/bin/bench-feed [--seconds S] [--rounds R] [--clients 0,1,16,64]
// The program's own objects in this process (window offscreen, record, client connected to
// the stand-in statistics service, the feed on a loopback port of the system's choosing,
// the tracker) beside a stand-in emulator that plays the demo series in real time; one tick
// every 16 ms. The clients are WebSockets in a child process of their own (this program run
// with --client-process), so that their reading is not counted. For each count of clients,
// S seconds (default 6) per round, the rounds (default 5) taking the counts in turn so that
// each sees every part of the series:
// - the tick as the tracker runs it (read, six handlers, the feed's end of tick): median,
//   p99 and mean, and the feed's own share of it: the time from the end of the tick reaching
//   the feed to its leaving it;
// - this process's CPU time per tick (getrusage), which adds what the tick leaves to the
//   event loop: the sockets' writes, the service link, the window's repaints.
#include "app/Tracker.h"
#include "bench/common/BenchStandIns.h"
#include "config/Settings.h"
#include "emulator/DolphinAgent.h"
#include "game/Game.h"
#include "net/RVClient.h"
#include "net/RVFeed.h"
#include "stats/FigureEvent.h"
#include "stats/FigureSink.h"
#include "stats/FigureStream.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double cpuMicros()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

int fail(const char* why)
{
    std::fprintf(stderr, "bench-feed: %s\n", why);
    return 1;
}

// The child: N clients that read every frame until the parent ends the process.
int runClients(quint16 port, int count)
{
    int argc = 1;
    char name[] = "bench-feed-clients";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    std::vector<std::unique_ptr<QWebSocket>> clients;
    int connected = 0;
    for (int k = 0; k < count; ++k) {
        clients.push_back(std::make_unique<QWebSocket>());
        QWebSocket* client = clients.back().get();
        QObject::connect(client, &QWebSocket::connected, [&connected, count] {
            if (++connected == count) {
                std::printf("connected\n");
                std::fflush(stdout);
            }
        });
        QObject::connect(client, &QWebSocket::disconnected,
                         [] { std::fprintf(stderr, "bench-feed: a client was dropped\n"); });
        client->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    }
    return application.exec();
}

// Notes when the end of a tick reaches it: one before the feed in the stream, one after, so
// that the feed's own share of the tick is the time between them.
class TickEndClock : public FigureSink
{
public:
    void take(const FigureEvent& event) override
    {
        if (event.kind == FigureEvent::Kind::TickEnd)
            at = Clock::now();
    }
    Clock::time_point at;
};

struct Case
{
    std::vector<double> ticks;
    std::vector<double> feedShares;
    double cpu = 0;
    int inGame = 0;
};

double percentile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values[std::size_t(q * (values.size() - 1))];
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (double value : values)
        sum += value;
    return sum / values.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--client-process") == 0)
        return runClients(quint16(atoi(argv[2])), atoi(argv[3]));

    int seconds = 6;
    int rounds = 5;
    std::vector<int> counts{0, 1, 16, 64};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (qstrcmp(argv[i], "--seconds") == 0) {
            seconds = std::max(1, atoi(argv[i + 1]));
        } else if (qstrcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, atoi(argv[i + 1]));
        } else if (qstrcmp(argv[i], "--clients") == 0) {
            counts.clear();
            for (const QByteArray& count : QByteArray(argv[i + 1]).split(','))
                counts.push_back(std::clamp(count.toInt(), 0, RVFeed::MaxClients));
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    const QString bin = QFileInfo(self).absolutePath();
    QDir::setCurrent(bin + "/..");

    // The stand-ins, under a name and on an address of our own.
    BenchStandIns standIns;
    if (!standIns.start(bin, "feed"))
        return fail(qPrintable(standIns.errorString()));
    const QString host = standIns.host();

    // The program's objects, wired as the start-up code wires them.
    auto* window = new MainWindow(argc, argv);
    auto* game = new Game;
    auto* stream = new FigureStream;
    auto* client = new RVClient(host, Settings::StatsPort, Settings::statsPageBaseUrl(), stream);
    auto* feed = new RVFeed(game, [window] {
        return std::array<int, 4>{window->scores[0], window->scores[1], window->scores[2],
                                  window->scores[3]};
    });
    if (!feed->listen(QHostAddress::LocalHost, 0))
        return fail("the feed cannot listen");
    TickEndClock beforeFeed;
    TickEndClock afterFeed;
    stream->addSink(client);
    stream->addSink(&beforeFeed);
    stream->addSink(feed);
    stream->addSink(&afterFeed);
    QObject::connect(window, &MainWindow::signalScores, window, [stream](const char* scores) {
        stream->publish(FigureEvent::scores(scores));
    });
    Tracker tracker(game, window, stream);
    QElapsedTimer waiting;
    waiting.start();
    while ((client->isOffline() || !tracker.isAttached()) && waiting.elapsed() < 20000) {
        tracker.retryAttach();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    }
    if (client->isOffline() || !tracker.isAttached())
        return fail("the stand-ins did not answer");

    std::map<int, Case> cases;
    for (int round = 0; round < rounds; ++round) {
        for (int count : counts) {
            QProcess clients;
            clients.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            if (count > 0) {
                clients.start(self, {"--client-process", QString::number(feed->serverPort()),
                                     QString::number(count)});
                QElapsedTimer connecting;
                connecting.start();
                while (feed->clientCount() < count && connecting.elapsed() < 20000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                if (feed->clientCount() < count)
                    return fail("the clients did not connect");
            }
            Case& figures = cases[count];
            const int ticks = seconds * 1000 / 16;
            // The program's own shape: a 16 ms timer and an event loop that sleeps between
            // its events. A second to settle (the snapshots), then the measured ticks.
            int k = -60;
            double cpuStart = 0;
            QEventLoop loop;
            QTimer timer;
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
                if (k == 0)
                    cpuStart = cpuMicros();
                if (k == ticks) {
                    // The last tick's writes have left within this slot.
                    figures.cpu += cpuMicros() - cpuStart;
                    loop.quit();
                    return;
                }
                const auto start = Clock::now();
                tracker.tick();
                const auto end = Clock::now();
                if (k >= 0) {
                    figures.ticks.push_back(
                        std::chrono::duration<double, std::micro>(end - start).count());
                    figures.feedShares.push_back(
                        std::chrono::duration<double, std::micro>(afterFeed.at - beforeFeed.at)
                            .count());
                    figures.inGame += game->inGame ? 1 : 0;
                }
                ++k;
            });
            timer.start(16);
            loop.exec();
            timer.stop();
            if (feed->clientCount() != count)
                return fail("a client was dropped");
            clients.kill();
            clients.waitForFinished();
            QElapsedTimer leaving;
            leaving.start();
            while (feed->clientCount() > 0 && leaving.elapsed() < 20000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    std::printf("%d rounds of %d s per case, one tick every 16 ms; frames sent: %lld\n", rounds,
                seconds, feed->lastSeq());
    std::printf("clients | in game | tick median | p99 | mean | mean over none | feed's end of "
                "tick: median, mean | CPU per tick | CPU over none\n");
    const double baseTick = mean(cases[counts.front()].ticks);
    const double baseCpu = cases[counts.front()].cpu / cases[counts.front()].ticks.size();
    for (int count : counts) {
        const Case& figures = cases[count];
        const double tickMean = mean(figures.ticks);
        const double cpu = figures.cpu / figures.ticks.size();
        std::printf("%7d | %6.0f%% | %8.1f us | %6.1f us | %6.1f us | %+6.1f us (%+5.1f%%) | "
                    "%5.1f us, %5.1f us | %7.1f us | %+6.1f us (%+5.1f%%)\n",
                    count, 100.0 * figures.inGame / figures.ticks.size(),
                    percentile(figures.ticks, 0.5), percentile(figures.ticks, 0.99), tickMean,
                    tickMean - baseTick, 100 * (tickMean - baseTick) / baseTick,
                    percentile(figures.feedShares, 0.5), mean(figures.feedShares), cpu,
                    cpu - baseCpu, 100 * (cpu - baseCpu) / baseCpu);
    }
    std::printf("(goal: with 16 clients the tick costs at most 10%% more than with none)\n");
    tracker.quit();
    return 0;
}
