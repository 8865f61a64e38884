// bench-recording: what recording costs, what a recording weighs, how fast it replays.
//   build/bin/bench-recording [--seconds S] [--program-rounds R] [--program-seconds P]
// 1. In this process, beside the stand-in service and the stand-in emulator playing the demo
//    series in real time (S seconds, default 247: one whole pass of the series): every 16 ms,
//    as the program ticks, two trackers' ticks (agent read and the six handlers, each with its
//    own record and service link, on one offscreen window), one of them recorded, in
//    alternating order. Medians, p99 and means of both, and what recording adds.
// 2. The recording's size per minute of play, whole and per minute of games under way.
// 3. ringside-replay --headless --fast on that recording, without a service and with the
//    stand-in service: wall time and times real time.
// 4. The whole program: two build/bin/ringside side by side on one virtual X display (Xvfb),
//    following the same stand-in emulator and sending to the same service, one of them with
//    --record; after 5 s their CPU time (every thread: the tick, the painting, the links, the
//    recording's writer) over P seconds (default 30), R rounds (default 3) in turn started
//    first. Each one's CPU per tick and what recording adds.
#include "bench/common/BenchProcessFigures.h"
#include "bench/common/BenchStandIns.h"
#include "config/Settings.h"
#include "emulator/ConsoleNotifier.h"
#include "emulator/DolphinAgent.h"
#include "emulator/PlatformProcessAccess.h"
#include "game/Game.h"
#include "net/RVClient.h"
#include "recording/RecordingSession.h"
#include "stats/FigureStream.h"
#include "stats/GameClock.h"
#include "stats/StatHandler.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures
{
    double median;
    double p99;
    double mean;
};

Figures summarise(std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[std::size_t(q * double(micros.size() - 1))]; };
    const double mean = std::accumulate(micros.begin(), micros.end(), 0.0) / double(micros.size());
    return {at(0.5), at(0.99), mean};
}

double microsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

int fail(const char* why)
{
    std::fprintf(stderr, "bench-recording: %s\n", why);
    return 1;
}

// One tracker's share: its record, agent, link and handlers.
struct Lane
{
    Game game;
    FigureStream stream;
    std::unique_ptr<RVClient> client;
    std::unique_ptr<DolphinAgent> agent;
    GameClock clock;
    std::array<StatHandler, StatHandlerCount> handlers = statHandlers(&clock);
    RecordingSession* session = nullptr;

    bool tick(MainWindow* window)
    {
        if (session)
            session->beginTick();
        const bool attached = agent->read(&game);
        if (attached) {
            for (auto& handler : handlers)
                handler(&game, window, &stream);
        }
        if (session)
            session->endTick(attached);
        return attached;
    }
};

struct ReplayFigures
{
    double seconds = -1;
    QString line;
};

ReplayFigures replay(const QString& bin, const QString& file, const QString& statsHost)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    process.setProcessEnvironment(environment);
    QStringList arguments{file, "--headless", "--fast", "--query-port", "0"};
    if (!statsHost.isEmpty())
        arguments << "--stats-host" << statsHost;
    QElapsedTimer wall;
    wall.start();
    process.start(bin + "/ringside-replay", arguments);
    ReplayFigures figures;
    if (!process.waitForFinished(300000))
        return figures;
    figures.seconds = double(wall.nsecsElapsed()) / 1e9;
    for (const QByteArray& line : process.readAllStandardError().split('\n')) {
        if (line.contains("times real time"))
            figures.line = QString::fromUtf8(line);
    }
    return figures;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Part 4: the CPU per tick of two whole programs, one recording; false when one did not run.
bool compareWholePrograms(const QString& bin, const BenchStandIns& standIns, int rounds,
                          int seconds)
{
    using BenchProcessFigures::cpuSeconds;
    using BenchProcessFigures::stop;
    QProcess display;
    const QString displayName = BenchProcessFigures::startDisplay(display);
    if (displayName.isEmpty()) {
        std::fprintf(stderr, "bench-recording: no virtual display (Xvfb): part 4 skipped\n");
        return true;
    }
    QTemporaryDir folder;
    // Each its own loopback address for the query server and the feed, so that both listen.
    // No window manager runs: each window is placed (Qt's -geometry) so that neither covers the
    // other and both paint.
    const auto start = [&](QProcess& process, bool record, const QString& address,
                           const QString& place) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DISPLAY", displayName);
        environment.insert("RINGSIDE_STATS_HOST", standIns.host());
        environment.insert("RINGSIDE_EMULATOR_NAMES", standIns.emulatorName());
        environment.insert("RINGSIDE_QUERY_LISTEN", address);
        environment.insert("RINGSIDE_FEED_LISTEN", address + ":4668");
        environment.remove("RINGSIDE_RECORD");
        // A runtime folder of its own: the two run side by side rather than the second
        // handing over to the first.
        environment.insert("XDG_RUNTIME_DIR", folder.filePath("runtime-" + address));
        QDir().mkpath(folder.filePath("runtime-" + address));
        QFile::setPermissions(folder.filePath("runtime-" + address),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(QProcess::nullDevice(), QIODevice::Append);
        QStringList arguments{"-geometry", place};
        if (record)
            arguments << "--record" << folder.path();
        process.start(bin + "/ringside", arguments);
        return process.waitForStarted();
    };
    std::printf("whole program (Xvfb %s): %d rounds of %d s, plain and recording side by side\n",
                qPrintable(displayName), rounds, seconds);
    std::vector<double> plainTicks, recordedTicks, added;
    for (int round = 1; round <= rounds; ++round) {
        QProcess plain;
        QProcess recorded;
        const bool plainFirst = round % 2 == 1;
        for (int turn = 0; turn < 2; ++turn) {
            const bool startPlain = (turn == 0) == plainFirst;
            if (!start(startPlain ? plain : recorded, !startPlain,
                       startPlain ? "127.0.3.1" : "127.0.3.2", startPlain ? "+0+0" : "+800+0"))
                return false;
        }
        QThread::sleep(5);
        const double plainStart = cpuSeconds(plain.processId());
        const double recordedStart = cpuSeconds(recorded.processId());
        QElapsedTimer wall;
        wall.start();
        QThread::sleep(seconds);
        const double plainCpu = cpuSeconds(plain.processId()) - plainStart;
        const double recordedCpu = cpuSeconds(recorded.processId()) - recordedStart;
        const double ticks = double(wall.elapsed()) / 16.0;
        const bool ran = plain.state() == QProcess::Running &&
                         recorded.state() == QProcess::Running && plainStart >= 0 &&
                         recordedStart >= 0 && plainCpu > 0 && recordedCpu > 0;
        stop(plain);
        stop(recorded);
        if (!ran)
            return false;
        plainTicks.push_back(1e6 * plainCpu / ticks);
        recordedTicks.push_back(1e6 * recordedCpu / ticks);
        added.push_back(100 * (recordedCpu / plainCpu - 1));
        std::printf("  round %d: plain %.1f us per tick, recording %.1f us per tick: %+.1f %%\n",
                    round, plainTicks.back(), recordedTicks.back(), added.back());
        std::fflush(stdout);
    }
    std::printf("  median: plain %.1f us per tick, recording %.1f us per tick, recording adds "
                "%+.1f %% (goal: at most 5 %%)\n",
                median(plainTicks), median(recordedTicks), median(added));
    display.terminate();
    display.waitForFinished();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 247;
    int programRounds = 3;
    int programSeconds = 30;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(10, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--program-rounds") == 0 && i + 1 < argc)
            programRounds = std::max(0, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--program-seconds") == 0 && i + 1 < argc)
            programSeconds = std::max(5, atoi(argv[++i]));
    }
    const int ticks = seconds * 1000 / 16;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString bin = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    QDir::setCurrent(bin + "/..");

    BenchStandIns standIns;
    if (!standIns.start(bin, "record"))
        return fail(qPrintable(standIns.errorString()));

    MainWindow* window = new MainWindow(argc, argv);
    QTemporaryDir folder;
    RecordingSession session(folder.path().toStdString(), "bench");
    if (!session.prepare())
        return fail(session.error().c_str());

    Lane plain;
    Lane recorded;
    plain.agent = std::make_unique<DolphinAgent>();
    recorded.agent =
        std::make_unique<DolphinAgent>(session.wrap(std::make_unique<ConsoleNotifier>()),
                                       session.wrap(createPlatformProcessAccess()),
                                       session.wrap(DolphinAgent::Clock(&Clock::now)));
    recorded.session = &session;
    for (Lane* lane : {&plain, &recorded}) {
        lane->client = std::make_unique<RVClient>(standIns.host(), Settings::StatsPort,
                                                  Settings::statsPageBaseUrl(), &lane->stream);
        lane->stream.addSink(lane->client.get());
    }

    QElapsedTimer waiting;
    waiting.start();
    while ((plain.client->isOffline() || recorded.client->isOffline()) && waiting.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (plain.client->isOffline() || recorded.client->isOffline())
        return fail("no connection to the stand-in statistics service");
    session.beginAttach();
    const bool attached = recorded.agent->attach();
    session.endAttach(attached);
    if (!plain.agent->attach() || !attached)
        return fail("cannot attach to the stand-in emulator");

    std::vector<double> plainTimes, recordedTimes;
    int inGame = 0;
    QElapsedTimer pace;
    pace.start();
    const auto begun = Clock::now();
    for (int k = 0; k < ticks; ++k) {
        while (pace.elapsed() < 16LL * (k + 1))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const bool plainFirst = k % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            Lane& lane = (turn == 0) == plainFirst ? plain : recorded;
            const auto start = Clock::now();
            if (!lane.tick(window))
                return fail("the stand-in emulator was lost");
            (&lane == &plain ? plainTimes : recordedTimes).push_back(microsSince(start));
        }
        inGame += plain.game.inGame ? 1 : 0;
    }
    const double played = std::chrono::duration<double>(Clock::now() - begun).count();
    const std::string path = session.currentPath();
    session.finish();
    const qint64 bytes = QFileInfo(QString::fromStdString(path)).size();

    const Figures plainFigures = summarise(plainTimes);
    const Figures recordedFigures = summarise(recordedTimes);
    const double minutes = played / 60.0;
    std::printf("ticks: %d (%.1f s of play), %d in a game\n", ticks, played, inGame);
    std::printf("  tick:            median %7.1f us   p99 %7.1f us   mean %7.1f us\n",
                plainFigures.median, plainFigures.p99, plainFigures.mean);
    std::printf("  recorded tick:   median %7.1f us   p99 %7.1f us   mean %7.1f us\n",
                recordedFigures.median, recordedFigures.p99, recordedFigures.mean);
    std::printf("  recording adds:  median %+6.1f %%   mean %+6.1f %%   (goal: at most 5 %%)\n",
                100 * (recordedFigures.median / plainFigures.median - 1),
                100 * (recordedFigures.mean / plainFigures.mean - 1));
    std::printf("recording: %lld bytes, %.1f kB per minute of play, %.1f kB per minute in a "
                "game (goal: at most 200 kB per minute)\n",
                bytes, bytes / 1000.0 / minutes, bytes / 1000.0 / (inGame * 0.016 / 60.0));
    std::fflush(stdout);

    for (const QString& host : {QString(), standIns.host()}) {
        const ReplayFigures figures = replay(bin, QString::fromStdString(path), host);
        if (figures.seconds < 0)
            return fail("ringside-replay did not finish");
        std::printf("replay --fast%s: %.2f s wall (process included), %.0f times real time "
                    "(goal: at least 200); it says: %s\n",
                    host.isEmpty() ? "" : " --stats-host", figures.seconds,
                    played / figures.seconds, qPrintable(figures.line));
        std::fflush(stdout);
    }
    if (programRounds > 0 && !compareWholePrograms(bin, standIns, programRounds, programSeconds))
        return fail("a ringside did not run through");
    return 0;
}
