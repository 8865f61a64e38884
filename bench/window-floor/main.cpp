// bench-window-floor: what the window costs above the least any Qt window costs.
//   build/bin/bench-window-floor [--rounds R] [--seconds S] [--idle S] [--processes N]
//                                [--covered]
// On one virtual X display (Xvfb), in the same seconds: build/bin/ringside tracking the demo
// series (the stand-in emulator and service of bench/common) and the floor, a bare Qt window of
// the same size whose 16 ms timer wakes it for nothing. Both start, warm up for 5 s, then their
// CPU time over S seconds (default 20) is taken; R rounds (default 5). Each round then runs
// ringside alone with no emulator to find for the idle seconds (default 10), beside N other
// processes (default 500, sleeping) as on a busy desktop, after a warm-up long enough for
// them to be known to its search. Prints each round
// and the medians: both CPU shares, their ratio, the idle share, the resident memory, and what
// the X server itself spent meanwhile. With --covered the floor window lies right over
// ringside's, which then has nothing to paint.
// The stand-ins run under a name and on a loopback address of this process's own; ringside's
// query server and feed listen on that address too.
#include "app/PlatformDefaults.h"
#include "bench/common/BenchProcessFigures.h"
#include "bench/common/BenchSleepers.h"
#include "bench/common/BenchStandIns.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace BenchProcessFigures;

// Where each thread of a process waits: its kernel wait channel and kernel stack.
QByteArray waitingIn(qint64 pid)
{
    QByteArray where;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(id + "/comm"));
        QFile channel(tasks.filePath(id + "/wchan"));
        QFile stack(tasks.filePath(id + "/stack"));
        name.open(QIODevice::ReadOnly);
        channel.open(QIODevice::ReadOnly);
        stack.open(QIODevice::ReadOnly);
        where += name.readAll().trimmed() + " in " + channel.readAll() + "\n" +
                 stack.readAll().left(600);
    }
    return where;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double loadAverage()
{
    QFile load("/proc/loadavg");
    return load.open(QIODevice::ReadOnly) ? load.readAll().split(' ').value(0).toDouble() : -1;
}

// The size of ringside's window as the display has it (xdotool, from the program's pid).
QSize windowSize(qint64 pid, const QProcessEnvironment& environment)
{
    const auto run = [&](const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start("xdotool", arguments);
        // On a loaded machine the window may take a while to show.
        if (tool.waitForFinished(60000))
            return tool.readAllStandardOutput();
        tool.kill();
        tool.waitForFinished();
        return QByteArray();
    };
    const QList<QByteArray> windows =
        run({"search", "--sync", "--onlyvisible", "--pid", QString::number(pid)}).split('\n');
    int width = 0;
    int height = 0;
    for (const QByteArray& line :
         run({"getwindowgeometry", "--shell", QString::fromLatin1(windows.value(0))}).split('\n')) {
        if (line.startsWith("WIDTH="))
            width = line.mid(6).toInt();
        else if (line.startsWith("HEIGHT="))
            height = line.mid(7).toInt();
    }
    return QSize(width, height);
}

// The floor: a bare window of that size, woken every 16 ms by a timer that does nothing, with
// the same platform defaults as ringside.
int runFloorWindow(int& argc, char** argv, const QRect& geometry)
{
    setPlatformDefaults();
    QApplication application(argc, argv);
    QWidget window;
    window.setGeometry(geometry);
    window.show();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &timer, [] {});
    timer.start(16);
    return application.exec();
}

int fail(const char* why)
{
    std::fprintf(stderr, "bench-window-floor: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    int seconds = 20;
    int idleSeconds = 10;
    int extraProcesses = 500;
    bool covered = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--floor") == 0 && i + 4 < argc)
            return runFloorWindow(
                argc, argv,
                QRect(atoi(argv[i + 1]), atoi(argv[i + 2]), atoi(argv[i + 3]), atoi(argv[i + 4])));
        if (qstrcmp(argv[i], "--covered") == 0)
            covered = true;
        if (qstrcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(1, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--idle") == 0 && i + 1 < argc)
            idleSeconds = std::max(1, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--processes") == 0 && i + 1 < argc)
            extraProcesses = std::max(0, atoi(argv[++i]));
    }
    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    const QString bin = QFileInfo(self).absolutePath();
    // ringside reads its pictures relative to the working directory.
    QDir::setCurrent(bin + "/..");

    BenchStandIns standIns;
    if (!standIns.start(bin, "floor"))
        return fail(qPrintable(standIns.errorString()));
    QProcess display;
    const QString displayName = startDisplay(display);
    if (displayName.isEmpty())
        return fail("no virtual display (Xvfb)");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", displayName);
    environment.insert("RINGSIDE_STATS_HOST", standIns.host());
    // Nothing on the ports other programs on this machine may be using.
    environment.insert("RINGSIDE_QUERY_LISTEN", standIns.host());
    environment.insert("RINGSIDE_FEED_LISTEN", standIns.host() + ":0");
    // Each program a runtime folder of its own, so that the two run side by side rather than
    // the second handing over to the first.
    std::vector<std::unique_ptr<QTemporaryDir>> runtimes;
    const auto start = [&](QProcess& process, const QString& program, const QStringList& arguments,
                           const QString& emulatorNames) {
        QProcessEnvironment own = environment;
        own.insert("RINGSIDE_EMULATOR_NAMES", emulatorNames);
        runtimes.push_back(std::make_unique<QTemporaryDir>());
        own.insert("XDG_RUNTIME_DIR", runtimes.back()->path());
        process.setProcessEnvironment(own);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(QProcess::nullDevice(), QIODevice::Append);
        process.start(program, arguments);
        return process.waitForStarted();
    };

    std::printf("Xvfb %s; %d rounds of %d s tracking beside the floor%s, then %d s idle beside "
                "%d other processes\n",
                qPrintable(displayName), rounds, seconds,
                covered ? " (the floor covering ringside's window)" : "", idleSeconds,
                extraProcesses);
    std::printf("round  ringside  floor   ratio   Xvfb    idle     RSS      load  window\n");
    std::fflush(stdout);
    std::vector<double> tracking, floors, ratios, servers, idles, resident;
    QSize size;
    int discarded = 0;
    for (int round = 1; round <= rounds; ++round) {
        QProcess ringside;
        QProcess floor;
        if (!start(ringside, bin + "/ringside", {}, standIns.emulatorName()))
            return fail("cannot start ringside");
        // The window takes the same size every time: asked of the display in the first round,
        // and in every round where the floor must come after it, to lie over it.
        if (size.isEmpty() || covered)
            size = windowSize(ringside.processId(), environment);
        if (size.isEmpty())
            return fail("ringside's window did not show");
        // No window manager runs: ringside's window sits at the top left, the floor beside it
        // (or, with --covered, right over it).
        const QPoint floorPlace = covered ? QPoint(0, 0) : QPoint(size.width() + 16, 0);
        if (!start(floor, self,
                   {"--floor", QString::number(floorPlace.x()), QString::number(floorPlace.y()),
                    QString::number(size.width()), QString::number(size.height())},
                   standIns.emulatorName()))
            return fail("cannot start the floor window");
        QThread::sleep(5);
        const double ringsideStart = cpuSeconds(ringside.processId());
        const double floorStart = cpuSeconds(floor.processId());
        const double serverStart = cpuSeconds(display.processId());
        QElapsedTimer wall;
        wall.start();
        QThread::sleep(seconds);
        const double ringsideCpu = cpuSeconds(ringside.processId()) - ringsideStart;
        const double floorCpu = cpuSeconds(floor.processId()) - floorStart;
        const double serverCpu = cpuSeconds(display.processId()) - serverStart;
        const double wallSeconds = wall.elapsed() / 1000.0;
        const double rss = residentMegabytes(ringside.processId());
        QByteArray stuckAt;
        if (ringsideCpu <= 0)
            stuckAt += "ringside: " + waitingIn(ringside.processId());
        if (floorCpu <= 0)
            stuckAt += "floor: " + waitingIn(floor.processId());
        const double load = loadAverage();
        if (ringside.state() != QProcess::Running || floor.state() != QProcess::Running ||
            ringsideStart < 0 || floorStart < 0)
            return fail("ringside or the floor window did not run through");
        stop(ringside);
        stop(floor);

        // Idle: nothing to attach to, the same display, many other processes. The search
        // reads a process it has not seen at once and again while it is young: the warm-up
        // lets the other processes grow old, as on a desktop that has run for a while.
        BenchSleepers sleepers;
        sleepers.start(extraProcesses);
        if (sleepers.count() < extraProcesses)
            return fail("cannot start the other processes");
        QProcess idle;
        if (!start(idle, bin + "/ringside", {}, standIns.emulatorName() + "-absent"))
            return fail("cannot start ringside");
        QThread::sleep(8);
        const double idleStart = cpuSeconds(idle.processId());
        QElapsedTimer idleWall;
        idleWall.start();
        QThread::sleep(idleSeconds);
        const double idleCpu = cpuSeconds(idle.processId()) - idleStart;
        const double idleWallSeconds = idleWall.elapsed() / 1000.0;
        if (idleCpu <= 0)
            stuckAt += "idle ringside: " + waitingIn(idle.processId());
        if (idle.state() != QProcess::Running || idleStart < 0)
            return fail("ringside with no emulator did not run through");
        stop(idle);
        sleepers.stop();

        // Now and then a freshly started Qt program sits blocked for the whole round (seen on
        // the shared development VM): a process with no CPU time at all makes no figure.
        if (ringsideCpu <= 0 || floorCpu <= 0 || idleCpu <= 0) {
            std::printf("%5d  discarded: a process did not run (%.4f s, %.4f s, %.4f s)\n", round,
                        ringsideCpu, floorCpu, idleCpu);
            for (const QByteArray& line : stuckAt.split('\n'))
                std::printf("       %s\n", line.constData());
            std::fflush(stdout);
            if (++discarded > rounds)
                return fail("too many rounds discarded");
            --round;
            continue;
        }
        tracking.push_back(100 * ringsideCpu / wallSeconds);
        floors.push_back(100 * floorCpu / wallSeconds);
        ratios.push_back(ringsideCpu / floorCpu);
        servers.push_back(100 * serverCpu / wallSeconds);
        idles.push_back(100 * idleCpu / idleWallSeconds);
        resident.push_back(rss);
        std::printf("%5d  %6.2f%%  %5.2f%%  %5.2fx  %5.2f%%  %6.3f%%  %5.1f MB  %4.1f  %dx%d\n",
                    round, tracking.back(), floors.back(), ratios.back(), servers.back(),
                    idles.back(), rss, load, size.width(), size.height());
        std::fflush(stdout);
    }
    std::printf("median %6.2f%%  %5.2f%%  %5.2fx  %5.2f%%  %6.3f%%  %5.1f MB\n", median(tracking),
                median(floors), median(ratios), median(servers), median(idles), median(resident));
    std::printf("(shares of one core; ratio = ringside / floor, goal at most 3x; idle goal at "
                "most 0.1%%; RSS goal at most 40 MB)\n");
    display.terminate();
    display.waitForFinished();
    return 0;
}
