// The Windows program's starts and ends under Wine, as a Windows user meets them: --help and
// --version typed in a console, a second start while one runs, a start after one was killed,
// and the log-off's end-session messages while it records (the recording then replays on
// Linux to its end frame, the service saw a clean close and the feed's client was told).
#include "tests/app/ChildProcess.h"
#include "tests/app/FeedClient.h"
#include "tests/app/QueryTool.h"
#include "tests/app/RecordingReplay.h"
#include "tests/app/StatsServiceProcess.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace {

// The demo series up to a little after its first game has begun (frame 180).
constexpr int LastFrame = 400;

QString windowsBin()
{
    return QStringLiteral(RINGSIDE_WINDOWS_BIN);
}

QString linuxBin()
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN"));
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class WineProgram : public QObject
{
    Q_OBJECT

private:
    // Runs a Windows program in the run's prefix; its process, started.
    void startWindows(ChildProcess& process, const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment);
    // Runs the probe with `arguments` to its end; what it printed.
    QString probe(const QStringList& arguments);
    QProcessEnvironment programEnvironment() const;

    QTemporaryDir directory;
    StatsServiceProcess service;

private slots:
    void initTestCase();
    void helpAndVersionReachTheConsole_data();
    void helpAndVersionReachTheConsole();
    void silentWithoutAConsole();
    void secondStartHandsOver();
    void killedProgramLeavesNoLock();
    void endSessionEndsAsTheWindowsClose();
};

void WineProgram::startWindows(ChildProcess& process, const QString& program,
                               const QStringList& arguments, const QProcessEnvironment& environment)
{
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(windowsBin());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start("sh", QStringList{QStringLiteral(RINGSIDE_WINE_PREFIX), "run",
                                    windowsBin() + "/" + program} +
                            arguments);
}

QString WineProgram::probe(const QStringList& arguments)
{
    ChildProcess process;
    startWindows(process, "windows-program-probe.exe", arguments, programEnvironment());
    if (!process.waitForFinished(120000))
        return QStringLiteral("(the probe did not end)");
    return QString::fromLocal8Bit(process.readAllStandardOutput()).remove('\r');
}

QProcessEnvironment WineProgram::programEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The Windows program has its own platform plugin only.
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_EMULATOR_NAMES", "no-such-emulator.exe");
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    return environment;
}

void WineProgram::initTestCase()
{
    QVERIFY(directory.isValid());
    QVERIFY2(service.start(4665), qPrintable(service.error()));
}

void WineProgram::helpAndVersionReachTheConsole_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("said");
    QTest::newRow("version") << "--version"
                             << "ringside " RINGSIDE_VERSION "\n";
    QTest::newRow("help") << "--help"
                          << "--record <dir>";
}

// Typed in a Command Prompt: the GUI program writes into the console it was started from.
void WineProgram::helpAndVersionReachTheConsole()
{
    QFETCH(QString, option);
    QFETCH(QString, said);
    const QString shown = probe({"console", "ringside.exe", option});
    QVERIFY2(shown.contains(said), qPrintable(shown));
    QVERIFY2(shown.endsWith("exit 0\n"), qPrintable(shown));
}

// Started as Explorer starts it: no console to write to, and no trouble for that.
void WineProgram::silentWithoutAConsole()
{
    QCOMPARE(probe({"noconsole", "ringside.exe", "--version"}), QStringLiteral("exit 0\n"));
}

void WineProgram::secondStartHandsOver()
{
    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    const int connections = service.connections().size();
    ChildProcess first;
    startWindows(first, "ringside.exe", {}, programEnvironment());
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(4667, {"menu"}), QStringList{"0"}, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(service.connections().size(), connections + 1, 60000);

    ChildProcess second;
    startWindows(second, "ringside.exe", {}, programEnvironment());
    QVERIFY(second.waitForFinished(60000));
    QCOMPARE(second.exitCode(), 0);
    const QString said = QString::fromLocal8Bit(second.readAllStandardError());
    QVERIFY2(said.contains("Ringside is already running (process "), qPrintable(said));
    QVERIFY2(said.contains("its window has been brought to the front."), qPrintable(said));
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(service.connections().size(), connections + 1);
    first.kill();
    QVERIFY(first.waitForFinished(20000));
}

// The lock of a program that was killed (here, as after a crash) does not stop the next start.
void WineProgram::killedProgramLeavesNoLock()
{
    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess killed;
    startWindows(killed, "ringside.exe", {}, programEnvironment());
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(4667, {"menu"}), QStringList{"0"}, 60000);
    killed.kill();
    QVERIFY(killed.waitForFinished(20000));

    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess next;
    startWindows(next, "ringside.exe", {}, programEnvironment());
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(4667, {"menu"}), QStringList{"0"}, 60000);
    QCOMPARE(next.state(), QProcess::Running);
    next.kill();
    QVERIFY(next.waitForFinished(20000));
}

// A log-off: Windows asks the window whether the session may end, then tells it that it
// ends, and may end the process once the window has answered. Everything is done by then.
void WineProgram::endSessionEndsAsTheWindowsClose()
{
    QFile demo(linuxBin() + "/../scenarios/demo.scenario");
    QVERIFY(demo.open(QIODevice::ReadOnly));
    const QString scenario = directory.filePath("start.scenario");
    QFile start(scenario);
    QVERIFY(start.open(QIODevice::WriteOnly));
    start.write("loop off\n");
    for (const QByteArray& line : demo.readAll().split('\n')) {
        bool frame = false;
        if (line.split(' ').value(0).toInt(&frame) < LastFrame && frame)
            start.write(line + '\n');
    }
    start.close();

    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    const int connections = service.connections().size();
    const QString recordings = directory.filePath("recordings");
    const quint16 feedPort = freePort();
    QProcessEnvironment environment = programEnvironment();
    environment.remove("RINGSIDE_EMULATOR_NAMES");
    environment.insert("RINGSIDE_FEED_LISTEN", QStringLiteral("127.0.0.1:%1").arg(feedPort));
    ChildProcess ringside;
    startWindows(ringside, "ringside.exe", {"--record", "Z:" + recordings}, environment);
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(4667, {"menu"}), QStringList{"0"}, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(service.connections().size(), connections + 1, 60000);
    const QString connection = service.connections().last();
    FeedClient feed(feedPort);
    QVERIFY(feed.waitForSnapshot());

    ChildProcess emulator;
    emulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    emulator.setWorkingDirectory(windowsBin());
    emulator.start("sh", {QStringLiteral(RINGSIDE_WINE_PREFIX), "run",
                          windowsBin() + "/Dolphin.exe", "--scenario", "Z:" + scenario});
    QTRY_COMPARE_WITH_TIMEOUT(service.count(update("null", "stage", "Battlefield")), 1, 60000);

    // The window allows the session's end. How the end-session message itself is answered
    // is Wine's (it reports an invalid window at once); what counts is what the program did.
    const QString answered = probe({"endsession", "ringside"});
    QVERIFY2(answered.startsWith("query 1\nend "), qPrintable(answered));
    qInfo("%s", qPrintable(answered.trimmed().replace('\n', "; ")));
    // Qt ends the event loop after the end-session message; Windows would end the process.
    QVERIFY(ringside.waitForFinished(30000));
    QCOMPARE(ringside.exitCode(), 0);
    emulator.kill();
    emulator.waitForFinished(20000);

    QTRY_VERIFY_WITH_TIMEOUT(service.endedConnections().contains(connection), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!feed.isConnected(), 20000);
    QCOMPARE(feed.webSocket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);

    // The recording has its end frame: the Linux replay plays it to its end.
    const QString replayed = replayToItsEnd(linuxBin(), recordings);
    QVERIFY2(replayed.isEmpty(), qPrintable(replayed));
}

QTEST_GUILESS_MAIN(WineProgram)
#include "tst_wineprogram.moc"
