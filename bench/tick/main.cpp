// bench-tick: what one attached tick costs, and what the whole program costs while it tracks
// a four-player game.
//   build/bin/bench-tick [--ticks N] [--seconds S] [--offscreen]
// 1. In this process: the agent attached to a stand-in emulator process that plays the demo
//    series in real time, the six handlers writing to an offscreen window and a client
//    connected to the stand-in statistics service. N ticks (default 1875, 30 s), one every
//    16 ms; in each slot the tick (read, then handlers, then the KO matrix step) and the bare
//    cross-process reads of the same fifteen blocks are timed separately. Medians and p99.
// 2. build/bin/ringside as its own process beside the same stand-ins, after a 5 s warm-up:
//    its CPU time over wall time and its resident memory, for 20 s with no emulator to find
//    (the cost of the event loop and its timers alone), then for S seconds (default 60)
//    tracking the demo series. The window is shown on a virtual X display (Xvfb) of the
//    benchmark's own, as on a user's desktop; --offscreen measures the same once more on
//    Qt's offscreen platform, which draws no pixels to any display.
// The stand-ins run under a name and on a loopback address of this process's own; the
// program of part 2 also opens port 4667.
#include "bench/common/BenchStandIns.h"
#include "config/Settings.h"
#include "emulator/DolphinAgent.h"
#include "emulator/PlatformProcessAccess.h"
#include "game/Game.h"
#include "net/RVClient.h"
#include "stats/FigureStream.h"
#include "stats/GameClock.h"
#include "stats/KoMatrix.h"
#include "stats/StatHandler.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures
{
    double median;
    double p99;
};

Figures summarise(std::vector<double> micros)
{
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[std::size_t(q * (micros.size() - 1))]; };
    return {at(0.5), at(0.99)};
}

double microsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// The fifteen reads one tick makes, done directly through a process access of our own.
class BareReads
{
public:
    bool open(const DolphinAgent& agent, const Game& game)
    {
        const std::vector<std::string> names = DolphinAgent::emulatorNames();
        for (const auto& entry : access->processes()) {
            if (std::find(names.begin(), names.end(), entry.executableName) != names.end()) {
                process = access->open(entry.id);
                break;
            }
        }
        ramBase = agent.ramBase;
        const int v = agent.version.value;
        blocks = {{MemoryMap::Revision.offsets[v], MemoryMap::Revision.size}};
        for (const MemoryMap::Field& field : MemoryMap::MatchFields)
            blocks.push_back({field.offsets[v], field.size});
        blocks.push_back({MemoryMap::PadBase[v], 4 * MemoryMap::PadStride[v]});
        blocks.push_back({MemoryMap::BlockBase[v], 4 * MemoryMap::BlockStride[v]});
        for (const Player& player : game.players) {
            blocks.push_back({player.entity.value, MemoryMap::EntityReadSize[v]});
            blocks.push_back({player.fighter.value, MemoryMap::FighterReadSize[v]});
        }
        return process != 0;
    }

    bool readAll()
    {
        bool ok = true;
        for (const auto& [offset, size] : blocks)
            ok = access->read(process, ramBase + offset, buffer, size) && ok;
        return ok;
    }

private:
    std::unique_ptr<ProcessAccess> access = createPlatformProcessAccess();
    ProcessAccess::Handle process = 0;
    ProcessAccess::Address ramBase = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    std::uint8_t buffer[DolphinAgent::BufferSize];
};

// /proc/PID/stat fields 14 and 15: user and system time in clock ticks.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

QByteArray statusLine(qint64 pid, const char* key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return "?";
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).simplified();
    }
    return "?";
}

// A virtual X display of our own: Xvfb picks a free number and writes it to its output.
QString startDisplay(QProcess& display)
{
    display.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    display.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"});
    if (!display.waitForStarted() || !display.waitForReadyRead(20000))
        return QString();
    const QByteArray number = display.readLine().trimmed();
    return number.isEmpty() ? QString() : ":" + QString::fromLatin1(number);
}

int fail(const char* why)
{
    std::fprintf(stderr, "bench-tick: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int ticks = 1875;
    int seconds = 60;
    bool offscreenToo = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--offscreen") == 0)
            offscreenToo = true;
        else if (qstrcmp(argv[i], "--ticks") == 0 && i + 1 < argc)
            ticks = std::max(100, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1, atoi(argv[++i]));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString bin = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    // The window reads its pictures relative to the working directory.
    QDir::setCurrent(bin + "/..");

    // The stand-ins, under a name and on an address of our own.
    BenchStandIns standIns;
    if (!standIns.start(bin, "bench"))
        return fail(qPrintable(standIns.errorString()));
    const QString host = standIns.host();
    const QString emulatorName = standIns.emulatorName();
    qputenv("RINGSIDE_STATS_HOST", host.toLatin1());

    // First: the tick in this process.
    MainWindow* window = new MainWindow(argc, argv);
    Game* game = new Game;
    auto* stream = new FigureStream;
    RVClient* client =
        new RVClient(host, Settings::StatsPort, Settings::statsPageBaseUrl(), stream);
    stream->addSink(client);
    DolphinAgent agent;
    QElapsedTimer waiting;
    waiting.start();
    while ((client->isOffline() || !agent.attach()) && waiting.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (client->isOffline())
        return fail("no connection to the stand-in statistics service");
    GameClock clock;
    auto handlers = statHandlers(&clock);
    KoMatrix koMatrix;
    const auto tick = [&] {
        if (!agent.read(game))
            return false;
        for (auto& handler : handlers)
            handler(game, window, stream);
        koMatrix.track(game, stream);
        return true;
    };
    if (!tick())
        return fail("the first read failed");
    BareReads bare;
    if (!bare.open(agent, *game))
        return fail("cannot open the stand-in emulator");

    std::vector<double> tickTimes, readTimes, handlerTimes, koTimes, bareTimes;
    int inGame = 0;
    QElapsedTimer pace;
    pace.start();
    for (int k = -60; k < ticks; ++k) { // the first second warms up
        while (pace.elapsed() < 16LL * (k + 61))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        const bool bareFirst = k % 2 == 0;
        double bareMicros = 0;
        if (bareFirst) {
            const auto start = Clock::now();
            bare.readAll();
            bareMicros = microsSince(start);
        }
        const auto start = Clock::now();
        if (!agent.read(game))
            return fail("the stand-in emulator was lost");
        const double readMicros = microsSince(start);
        const auto handlersStart = Clock::now();
        for (auto& handler : handlers)
            handler(game, window, stream);
        const double handlerMicros = microsSince(handlersStart);
        const auto koStart = Clock::now();
        koMatrix.track(game, stream);
        const double koMicros = microsSince(koStart);
        const double tickMicros = microsSince(start);
        if (!bareFirst) {
            const auto bareStart = Clock::now();
            bare.readAll();
            bareMicros = microsSince(bareStart);
        }
        if (k >= 0) {
            tickTimes.push_back(tickMicros);
            readTimes.push_back(readMicros);
            handlerTimes.push_back(handlerMicros);
            koTimes.push_back(koMicros);
            bareTimes.push_back(bareMicros);
            inGame += game->inGame ? 1 : 0;
        }
    }
    agent.close();

    const Figures tickFigures = summarise(tickTimes);
    const Figures bareFigures = summarise(bareTimes);
    const Figures readFigures = summarise(readTimes);
    const Figures handlerFigures = summarise(handlerTimes);
    const Figures koFigures = summarise(koTimes);
    std::printf("attached ticks: %d, %d of them in a game\n", ticks, inGame);
    std::printf("  bare reads (15):       median %7.1f us   p99 %7.1f us\n", bareFigures.median,
                bareFigures.p99);
    std::printf("  agent read:            median %7.1f us   p99 %7.1f us\n", readFigures.median,
                readFigures.p99);
    std::printf("  agent read / bare:     median %7.2fx     p99 %7.2fx   (goal: at most 0.3x)\n",
                readFigures.median / bareFigures.median, readFigures.p99 / bareFigures.p99);
    std::printf("  six handlers:          median %7.1f us   p99 %7.1f us\n", handlerFigures.median,
                handlerFigures.p99);
    std::printf("  KO matrix step:        median %7.2f us   p99 %7.2f us\n", koFigures.median,
                koFigures.p99);
    std::printf("  whole tick:            median %7.1f us   p99 %7.1f us\n", tickFigures.median,
                tickFigures.p99);
    std::printf("  tick / bare reads:     median %7.2fx     p99 %7.2fx   (goal: at most 1.0x)\n",
                tickFigures.median / bareFigures.median, tickFigures.p99 / bareFigures.p99);
    std::fflush(stdout);

    // Then: the whole program as its own process, first with no emulator to find (what the
    // event loop and its timers cost alone), then tracking the demo series.
    QProcess display;
    const QString displayName = startDisplay(display);
    if (displayName.isEmpty())
        return fail("no virtual display (Xvfb)");
    const auto measure = [&](const char* what, const QString& names, int duration,
                             const QString& platform) {
        QProcess ringside;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RINGSIDE_EMULATOR_NAMES", names);
        environment.insert("QT_QPA_PLATFORM", platform);
        if (platform == "xcb")
            environment.insert("DISPLAY", displayName);
        // A runtime folder of its own: in the user's, the program would hand over to a
        // Ringside already running there (and bring that one's window to the front).
        QTemporaryDir runtime;
        environment.insert("XDG_RUNTIME_DIR", runtime.path());
        ringside.setProcessEnvironment(environment);
        ringside.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ringside.setStandardOutputFile(QProcess::nullDevice());
        ringside.start(bin + "/ringside", QStringList());
        if (!ringside.waitForStarted())
            return false;
        QThread::sleep(5);
        const qint64 programPid = ringside.processId();
        const double cpuStart = cpuSeconds(programPid);
        QElapsedTimer wall;
        wall.start();
        QThread::sleep(duration);
        const double cpu = cpuSeconds(programPid) - cpuStart;
        const double wallSeconds = wall.elapsed() / 1000.0;
        if (ringside.state() != QProcess::Running || cpuStart < 0)
            return false;
        std::printf("ringside on %s, %s for %.0f s:\n", platform == "xcb" ? "Xvfb" : "offscreen",
                    what, wallSeconds);
        std::printf("  CPU: %.2f s, %.2f%% of one core\n", cpu, 100 * cpu / wallSeconds);
        std::printf("  resident memory: %s (peak %s)\n",
                    statusLine(programPid, "VmRSS:").constData(),
                    statusLine(programPid, "VmHWM:").constData());
        std::fflush(stdout);
        ringside.terminate();
        ringside.waitForFinished();
        return true;
    };
    QStringList platforms{"xcb"};
    if (offscreenToo)
        platforms << "offscreen";
    for (const QString& platform : platforms) {
        if (!measure("with no emulator to attach to (goal: under 0.1% of one core)",
                     emulatorName + "-absent", 20, platform) ||
            !measure("tracking the demo series (goal: under 1% of one core)", emulatorName, seconds,
                     platform))
            return fail("ringside did not run through");
    }
    display.terminate();
    display.waitForFinished();

    return 0;
}
