// The Windows program as a Windows user meets it, under Wine on the test run's virtual
// display: ringside.exe and the Windows stand-in emulator (Dolphin.exe) under Wine, the
// statistics service and ringside-query on the Linux side. Beside it the Linux program follows
// the same series with the Linux stand-in and a service of its own, so that the two programs'
// messages can be compared, and their costs measured, in the same run.
#include "tests/app/ChildProcess.h"
#include "tests/app/FeedAnswers.h"
#include "tests/app/FeedClient.h"
#include "tests/app/QueryTool.h"
#include "tests/app/StatsServiceProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QMap>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace {

// The demo series is long; its first game, from the characters' choice to the scene after
// the game's end, is the series played here (about 77 s), once.
constexpr int LastFrame = 4600;
constexpr int Fps = 60;
// The stand-ins hold the menu this long before the game begins, and both programs must have
// attached by then: a program that attaches later sees the game from the middle on. A machine
// under load may take seconds to start a Wine process or to let it look for the emulator.
constexpr int Hold = 600;
// The clock's value in the menu while it holds: no other stand-in shows it, so a program that
// answers it reads this test's emulator.
constexpr int HoldMark = 4321;
// The demo series' first game ends on this frame of its own.
constexpr int GameEndFrame = 4217;
const QString Battlefield = update("null", "stage", "Battlefield");
// Japanese for "recordings": no Windows ANSI code page of the West holds it.
const QString RecordingsFolder = QString::fromUtf8("recordings-\xe8\xa8\x98\xe9\x8c\xb2");

QString windowsBin()
{
    return QStringLiteral(RINGSIDE_WINDOWS_BIN);
}

QString linuxBin()
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN"));
}

// The messages whose number and values follow from the series alone, whatever the moments at
// which a program samples the game: the stage, the characters, stocks, kills and
// self-destructs, the ends of games and the score. Each stream holds one key's values in the
// order sent. Damage, the action counts and the shares depend on which frames a tick happens
// to see, the order between two keys on which tick sees both, and the clock's "seconds" (one
// per change of the clock seen) on a tick never being a second late, which a loaded machine
// running Wine does not promise.
QMap<QString, QStringList> changeDrivenStreams(const QStringList& messages)
{
    static const QSet<QString> keys{"stage", "character", "stocks", "kills", "suicides"};
    QMap<QString, QStringList> streams;
    for (const QString& message : messages) {
        const QStringList parts = message.split('|');
        const QString command = parts.value(0);
        if (command == "update" && keys.contains(parts.value(2)))
            streams[parts.mid(0, 3).join('|')].append(parts.value(3));
        else if (command == "newRound" || command == "scores" || command == "reset")
            streams[command].append(parts.mid(1).join('|'));
    }
    return streams;
}

// The part of a feed snapshot that follows from the series alone: the scene, the stage, the
// series score, and each player's stocks, kills and self-destructs.
QJsonObject changeDrivenState(const QJsonObject& snapshot)
{
    const QJsonObject game = snapshot.value("game").toObject();
    QJsonObject state{{"menu", game.value("menu")},
                      {"stage", game.value("stage")},
                      {"wins", snapshot.value("wins")}};
    QJsonArray players;
    for (const QJsonValue& player : snapshot.value("players").toArray()) {
        const QJsonObject figures = player.toObject().value("figures").toObject();
        players.append(QJsonObject{{"stocks", figures.value("stocks")},
                                   {"kills", figures.value("kills")},
                                   {"suicides", figures.value("suicides")}});
    }
    state.insert("players", players);
    return state;
}

// Processor time a process has had so far, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime are 14 and 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
}

// The process id of the Wine server of this run's prefix, or 0.
qint64 wineServerPid()
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(entry));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("wineserver"))
            return entry.toLongLong();
    }
    return 0;
}

// A port nobody listens on now, for the feed.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A second address for the Linux program's service: 127.64-127.y.z, apart from the
// 127.128-255.y.z of StatsServiceProcess::ownAddress().
QString secondAddress()
{
    const qint64 pid = QCoreApplication::applicationPid();
    return QStringLiteral("127.%1.%2.%3")
        .arg((pid >> 16 & 0x3F) | 0x40)
        .arg(pid >> 8 & 0xFF)
        .arg(pid & 0xFF);
}

} // namespace

class WineEndToEnd : public QObject
{
    Q_OBJECT

private:
    // Runs xdotool on the virtual display; its standard output.
    QByteArray xdotool(const QStringList& arguments);
    // The visible windows of that title.
    QStringList windows(const QString& title);
    // Where a window is on the screen.
    QRect geometry(const QString& window);
    bool startWindowsEmulator();
    bool saveScreen(const QString& path);

    QString display;
    QTemporaryDir directory;
    QString scenario;
    StatsServiceProcess windowsService;
    StatsServiceProcess linuxService;
    ChildProcess windowsProgram;
    ChildProcess linuxProgram;
    std::unique_ptr<ChildProcess> windowsEmulator;
    ChildProcess linuxEmulator;
    quint16 feedPort = 0;
    quint16 linuxFeedPort = 0;
    QElapsedTimer played;
    double windowsCpuAtStart = 0;
    double linuxCpuAtStart = 0;
    double serverCpuAtStart = 0;
    qint64 serverPid = 0;

private slots:
    void initTestCase();
    void sameChangeDrivenMessagesAsTheLinuxProgram();
    void queryServerAndFeedAnswer();
    void recordingReplaysOnLinux();
    void windowsReplayExportsWithoutAWindow();
    void windowShowsTheSeries();
    void lostEmulatorShowsOneErrorBoxAndIsFoundAgain();
    void cleanupTestCase();
};

QByteArray WineEndToEnd::xdotool(const QStringList& arguments)
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display);
    tool.setProcessEnvironment(environment);
    tool.start("xdotool", arguments);
    if (!tool.waitForFinished(20000))
        tool.kill();
    return tool.readAllStandardOutput();
}

QStringList WineEndToEnd::windows(const QString& title)
{
    const QString found = QString::fromLatin1(
        xdotool({"search", "--onlyvisible", "--name", QStringLiteral("^%1$").arg(title)}));
    return found.split('\n', Qt::SkipEmptyParts);
}

QRect WineEndToEnd::geometry(const QString& window)
{
    QMap<QString, int> values;
    for (const QByteArray& line : xdotool({"getwindowgeometry", "--shell", window}).split('\n')) {
        const QList<QByteArray> pair = line.split('=');
        if (pair.size() == 2)
            values[QString::fromLatin1(pair[0])] = pair[1].toInt();
    }
    return QRect(values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]);
}

bool WineEndToEnd::startWindowsEmulator()
{
    windowsEmulator = std::make_unique<ChildProcess>();
    windowsEmulator->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowsEmulator->setWorkingDirectory(windowsBin());
    // Wine's drive Z: is the Linux root.
    windowsEmulator->start("sh", {QStringLiteral(RINGSIDE_WINE_PREFIX), "run",
                                  windowsBin() + "/Dolphin.exe", "--scenario", "Z:" + scenario});
    QDeadlineTimer deadline(60000);
    while (!windowsEmulator->canReadLine()) {
        if (deadline.hasExpired() ||
            !windowsEmulator->waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return windowsEmulator->readLine().trimmed() == "ready";
}

bool WineEndToEnd::saveScreen(const QString& path)
{
    QProcess import;
    import.start("import", {"-display", display, "-window", "root", path});
    return import.waitForFinished(30000) && import.exitCode() == 0;
}

void WineEndToEnd::initTestCase()
{
    if (getuid() != 0)
        QSKIP("the Linux program beside the Windows one reads the stand-in as root");
    QVERIFY(directory.isValid());
    QProcess prefix;
    prefix.start("sh", {QStringLiteral(RINGSIDE_WINE_PREFIX), "display"});
    QVERIFY(prefix.waitForFinished(20000));
    display = QString::fromLatin1(prefix.readAllStandardOutput()).trimmed();
    QVERIFY2(!display.isEmpty(), "the Wine prefix of this run has no display");

    // The first game of the demo series, played once.
    QFile demo(linuxBin() + "/../scenarios/demo.scenario");
    QVERIFY(demo.open(QIODevice::ReadOnly));
    scenario = directory.filePath("series.scenario");
    QFile series(scenario);
    QVERIFY(series.open(QIODevice::WriteOnly));
    series.write("loop off\n");
    series.write(QByteArray("0 set game secondsLeft ") + QByteArray::number(HoldMark) + '\n');
    for (const QByteArray& line : demo.readAll().split('\n')) {
        bool isEntry = false;
        const int frame = line.split(' ').value(0).toInt(&isEntry);
        if (!isEntry || frame >= LastFrame)
            continue;
        const QByteArray rest = line.mid(line.indexOf(' '));
        series.write(QByteArray::number(frame > 0 ? frame + Hold : 0) + rest + '\n');
    }
    series.close();

    QVERIFY2(windowsService.start(4665), qPrintable(windowsService.error()));
    QVERIFY2(linuxService.start(4665, secondAddress()), qPrintable(linuxService.error()));
    QVERIFY(waitUntilQueryPortIsFree());

    // The Windows program first: it keeps the query port, which the Linux one then cannot
    // have (it runs on without its query server).
    feedPort = freePort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The Windows program has its own platform plugin only; the Linux one draws offscreen.
    const QString platform = environment.value("QT_QPA_PLATFORM");
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_FEED_LISTEN", QStringLiteral("127.0.0.1:%1").arg(feedPort));
    windowsProgram.setProcessEnvironment(environment);
    windowsProgram.setProcessChannelMode(QProcess::ForwardedChannels);
    windowsProgram.setWorkingDirectory(windowsBin());
    QElapsedTimer startUp;
    startUp.start();
    // It records, for the Linux replay to read (Wine's drive Z: is the Linux root), into a
    // folder whose name the ANSI code page cannot hold: the folder comes from the wide-character
    // command line, not from main's argv.
    windowsProgram.start("sh", {QStringLiteral(RINGSIDE_WINE_PREFIX), "run",
                                windowsBin() + "/ringside.exe", "--record",
                                "Z:" + directory.filePath(RecordingsFolder)});
    QTRY_VERIFY_WITH_TIMEOUT(!windows("ringside").isEmpty(), 60000);
    const qint64 windowShown = startUp.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(askQuery(4667, {"menu"}) == QStringList{"0"}, 60000);
    const qint64 queryAnswers = startUp.elapsed();
    qInfo("Windows program under Wine: window shown after %lld ms, query server answering "
          "after %lld ms",
          windowShown, queryAnswers);
    QTRY_COMPARE_WITH_TIMEOUT(windowsService.connections().size(), 1, 60000);

    environment.insert("QT_QPA_PLATFORM", platform);
    environment.insert("RINGSIDE_STATS_HOST", secondAddress());
    linuxFeedPort = freePort();
    environment.insert("RINGSIDE_FEED_LISTEN", QStringLiteral("127.0.0.1:%1").arg(linuxFeedPort));
    const QString linuxName = QStringLiteral("dolphin-emu-wine-%1").arg(getpid());
    environment.insert("RINGSIDE_EMULATOR_NAMES", linuxName);
    linuxProgram.setProcessEnvironment(environment);
    linuxProgram.setProcessChannelMode(QProcess::ForwardedChannels);
    linuxProgram.setWorkingDirectory(linuxBin() + "/..");
    linuxProgram.start(linuxBin() + "/ringside", QStringList{});
    QTRY_COMPARE_WITH_TIMEOUT(linuxService.connections().size(), 1, 60000);

    // Both stand-ins play from "ready" on and hold the menu before the game.
    const QString copy = directory.filePath(linuxName);
    QVERIFY(QFile::copy(linuxBin() + "/dolphin-emu", copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(startWindowsEmulator());
    linuxEmulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    linuxEmulator.start(copy, {"--scenario", scenario});
    QVERIFY(linuxEmulator.waitForReadyRead(20000));
    played.start();
    // Each program shows the held clock once it reads this test's emulator: the Windows one
    // on its query port, the Linux one (which has no query port here) on its feed.
    const int holdMs = Hold * 1000 / Fps;
    const QStringList mark{QString::number(HoldMark)};
    QTRY_VERIFY2_WITH_TIMEOUT(askQuery(4667, {"secondsLeft"}) == mark,
                              "the Windows program "
                              "did not attach to the emulator while the menu held",
                              holdMs);
    FeedClient linuxFeed(linuxFeedPort);
    const int holdLeft = qMax(1000, holdMs - int(played.elapsed()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        linuxFeed.state().value("game").toObject().value("secondsLeft").toInt() == HoldMark,
        "the Linux program did not attach to the emulator while the menu held", holdLeft);
    qInfo("both programs read the emulator %lld ms after it was ready", played.elapsed());
    serverPid = wineServerPid();
    windowsCpuAtStart = cpuSeconds(windowsProgram.processId());
    linuxCpuAtStart = cpuSeconds(linuxProgram.processId());
    serverCpuAtStart = serverPid ? cpuSeconds(serverPid) : 0;
}

void WineEndToEnd::sameChangeDrivenMessagesAsTheLinuxProgram()
{
    // The series is over once the stand-ins have played its last frame and the game's end
    // has reached both services.
    const qint64 seriesMs = qint64(Hold + LastFrame) * 1000 / Fps + 3000;
    qint64 windowsEnd = -1;
    qint64 linuxEnd = -1;
    const bool over = QTest::qWaitFor(
        [&] {
            if (windowsEnd < 0 && windowsService.count("newRound") >= 1)
                windowsEnd = played.elapsed();
            if (linuxEnd < 0 && linuxService.count("newRound") >= 1)
                linuxEnd = played.elapsed();
            return windowsEnd >= 0 && linuxEnd >= 0 && played.elapsed() > seriesMs;
        },
        seriesMs + 120000);
    qInfo("the game's end (frame %d, %.1f s) reached the services after %.1f s from the "
          "Windows program and %.1f s from the Linux one",
          Hold + GameEndFrame, double(Hold + GameEndFrame) / Fps, windowsEnd / 1000.0,
          linuxEnd / 1000.0);
    QVERIFY2(over, "the game's end did not reach both services");

    const double seconds = played.elapsed() / 1000.0;
    const double windowsCpu = cpuSeconds(windowsProgram.processId()) - windowsCpuAtStart;
    const double linuxCpu = cpuSeconds(linuxProgram.processId()) - linuxCpuAtStart;
    qInfo("CPU while following the series (%.0f s, share of one core): Windows program under "
          "Wine %.1f %%, Linux program %.1f %%",
          seconds, 100 * windowsCpu / seconds, 100 * linuxCpu / seconds);
    if (serverPid)
        qInfo("the Wine server meanwhile (shared by every Wine process of the run): %.1f %%",
              100 * (cpuSeconds(serverPid) - serverCpuAtStart) / seconds);

    // The game's end comes with more messages of the same tick, which may still be on their
    // way to one of the services.
    const bool agreed = QTest::qWaitFor(
        [this] {
            return changeDrivenStreams(windowsService.messages()) ==
                   changeDrivenStreams(linuxService.messages());
        },
        20000);
    const QMap<QString, QStringList> windowsStreams =
        changeDrivenStreams(windowsService.messages());
    const QMap<QString, QStringList> linuxStreams = changeDrivenStreams(linuxService.messages());
    QVERIFY(windowsService.messages().contains(Battlefield));
    QCOMPARE(windowsStreams.value("newRound").size(), 1);
    for (const QString& key : windowsStreams.keys() + linuxStreams.keys()) {
        if (!agreed && windowsStreams.value(key) != linuxStreams.value(key)) {
            qWarning("%s: Windows %s", qPrintable(key),
                     qPrintable(windowsStreams.value(key).join(',')));
            qWarning("%s: Linux   %s", qPrintable(key),
                     qPrintable(linuxStreams.value(key).join(',')));
        }
    }
    QCOMPARE(windowsStreams, linuxStreams);
}

void WineEndToEnd::queryServerAndFeedAnswer()
{
    // The stand-in holds the series' last state: nothing changes any more.
    FeedClient feed(feedPort);
    QVERIFY(feed.waitForSnapshot());
    const QStringList answers = askQuery(4667, allTokens());
    QCOMPARE(answers, answersFrom(feed.snapshot()));
    QCOMPARE(answers.value(0), windowsService.connections().value(0));

    // The two programs' feeds agree on what follows from the series alone.
    FeedClient linuxFeed(linuxFeedPort);
    QVERIFY(linuxFeed.waitForSnapshot());
    QCOMPARE(changeDrivenState(feed.snapshot()), changeDrivenState(linuxFeed.snapshot()));
    QCOMPARE(feed.snapshot().value("wins").toArray().size(), 4);
}

void WineEndToEnd::recordingReplaysOnLinux()
{
    // The Windows program's recording of the stretch still being played: written by its
    // zstd and its files, read back by the Linux replay up to its last complete frame, which
    // comes after the game's end. The replay sends its service what the live play sent.
    const QStringList files =
        QDir(directory.filePath(RecordingsFolder)).entryList({"*.rsrec"}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 1);
    StatsServiceProcess replayService;
    QVERIFY2(replayService.start(), qPrintable(replayService.error()));
    ChildProcess replay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    replay.setProcessEnvironment(environment);
    // Where the Linux program runs: the score comes from the pictures the panels show.
    replay.setWorkingDirectory(linuxBin() + "/..");
    replay.start(
        linuxBin() + "/ringside-replay",
        {directory.filePath(RecordingsFolder + "/" + files.first()), "--headless", "--fast",
         "--query-port", "0", "--stats-host",
         QStringLiteral("%1:%2").arg(StatsServiceProcess::ownAddress()).arg(replayService.port())});
    QVERIFY(replay.waitForFinished(120000));
    const QString errors = QString::fromUtf8(replay.readAllStandardError());
    // 6: cut short, as the file is still open.
    QVERIFY2(replay.exitStatus() == QProcess::NormalExit &&
                 (replay.exitCode() == 0 || replay.exitCode() == 6),
             qPrintable(QString::number(replay.exitCode()) + errors));
    const QStringList live = windowsService.messages();
    QTRY_COMPARE_WITH_TIMEOUT(replayService.messages().size(), live.size(), 20000);
    QCOMPARE(replayService.messages(), live);
}

void WineEndToEnd::windowsReplayExportsWithoutAWindow()
{
    // The Windows replay without a window (drawn offscreen, which its static Qt must carry)
    // exports the same figures as the Linux replay, from the same copy of the recording.
    const QStringList files =
        QDir(directory.filePath(RecordingsFolder)).entryList({"*.rsrec"}, QDir::Files, QDir::Name);
    QCOMPARE(files.size(), 1);
    const QString copy = directory.filePath("snapshot.rsrec");
    QVERIFY(QFile::copy(directory.filePath(RecordingsFolder + "/" + files.first()), copy));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    environment.remove("QT_QPA_PLATFORM");
    const auto exportFigures = [&](const QString& program, const QStringList& start,
                                   const QString& folder, const QString& file, const QString& out) {
        ChildProcess replay;
        replay.setProcessEnvironment(environment);
        replay.setWorkingDirectory(folder);
        replay.start(program, start + QStringList{file, "--headless", "--fast", "--query-port", "0",
                                                  "--json", out});
        const bool ended = replay.waitForFinished(120000);
        // 6: cut short, as the file was still open when copied.
        return ended && replay.exitStatus() == QProcess::NormalExit &&
               (replay.exitCode() == 0 || replay.exitCode() == 6);
    };
    QVERIFY(exportFigures(linuxBin() + "/ringside-replay", {}, linuxBin() + "/..", copy,
                          directory.filePath("linux.json")));
    QVERIFY(exportFigures(
        "sh", {QStringLiteral(RINGSIDE_WINE_PREFIX), "run", windowsBin() + "/ringside-replay.exe"},
        windowsBin(), "Z:" + copy, "Z:" + directory.filePath("windows.json")));
    QFile linux(directory.filePath("linux.json"));
    QFile windows(directory.filePath("windows.json"));
    QVERIFY(linux.open(QIODevice::ReadOnly) && windows.open(QIODevice::ReadOnly));
    const QByteArray figures = linux.readAll();
    QVERIFY(figures.contains("\"games\""));
    QCOMPARE(windows.readAll(), figures);
}

void WineEndToEnd::windowShowsTheSeries()
{
    const QStringList shown = windows("ringside");
    QCOMPARE(shown.size(), 1);
    const QString path = linuxBin() + "/../wine-window.png";
    QVERIFY(saveScreen(path));
    QImage screen(path);
    QVERIFY(!screen.isNull());
    // The window's part of the screen: the logo, the header pattern and two game panels with
    // their pictures make many colours; an empty or black window a handful.
    const QRect window = geometry(shown.first());
    QVERIFY2(window.width() > 300 && window.height() > 300,
             qPrintable(QStringLiteral("%1x%2").arg(window.width()).arg(window.height())));
    QSet<QRgb> colours;
    const QImage part = screen.copy(window);
    for (int y = 0; y < part.height(); y += 2)
        for (int x = 0; x < part.width(); x += 2)
            colours.insert(part.pixel(x, y));
    QVERIFY2(colours.size() > 200, qPrintable(QString::number(colours.size())));
}

void WineEndToEnd::lostEmulatorShowsOneErrorBoxAndIsFoundAgain()
{
    QVERIFY(windows("Error").isEmpty());
    windowsEmulator->kill();
    QVERIFY(windowsEmulator->waitForFinished(20000));
    QTRY_VERIFY_WITH_TIMEOUT(!windows("Error").isEmpty(), 30000);
    const QStringList box = windows("Error");
    QCOMPARE(box.size(), 1);
    // The box holds the tick: nothing else appears, and nothing is reset until it is closed.
    QTest::qWait(3000);
    QCOMPARE(windows("Error"), box);
    QCOMPARE(windowsService.count("reset"), 0);

    // The user presses Close, the box's only button, on its bottom band. The style decides
    // where in the band it sits (Windows' puts it on the right), so it is found on the screen:
    // the darkest edge from the right on the button's middle row is its border.
    const QRect where = geometry(box.first());
    const QString shot = linuxBin() + "/../wine-error-box.png";
    QVERIFY(saveScreen(shot));
    const QImage screen(shot);
    const int row = where.bottom() - 21;
    int border = -1;
    for (int x = where.right() - 1; x > where.left() && border < 0; --x) {
        if (screen.valid(x, row) && qGray(screen.pixel(x, row)) < 160)
            border = x;
    }
    QVERIFY2(border > where.left() + 20, qPrintable(shot));
    xdotool({"mousemove", QString::number(border - 10), QString::number(row), "click", "1"});
    QTRY_VERIFY_WITH_TIMEOUT(windows("Error").isEmpty(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(windowsService.count("reset"), 1, 20000);
    // Attempts once a second find no emulator, and say nothing.
    QTest::qWait(3500);
    QVERIFY(windows("Error").isEmpty());

    // A new emulator is attached again: its game reaches the service.
    QCOMPARE(windowsService.count(Battlefield), 1);
    QVERIFY(startWindowsEmulator());
    QTRY_COMPARE_WITH_TIMEOUT(windowsService.count(Battlefield), 2, 60000);
    QVERIFY(windows("Error").isEmpty());
    QCOMPARE(windowsService.count("reset"), 1);
}

void WineEndToEnd::cleanupTestCase()
{
    for (QProcess* process :
         {static_cast<QProcess*>(windowsEmulator.get()), static_cast<QProcess*>(&windowsProgram),
          static_cast<QProcess*>(&linuxProgram), static_cast<QProcess*>(&linuxEmulator)}) {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
}

QTEST_GUILESS_MAIN(WineEndToEnd)
#include "tst_wineendtoend.moc"
