// The ringside executable ended by a signal, as a logout, a service manager, Ctrl-C or a
// closed terminal end it, while it records a game of the stand-in emulator and sends it to
// the stand-in service: it ends as closing its window does, losing nothing.
#include "config/Settings.h"
#include "emulator/DolphinAgent.h"
#include "net/RVServer.h"
#include "tests/app/ChildProcess.h"
#include "tests/app/FeedClient.h"
#include "tests/app/QueryTool.h"
#include "tests/app/RecordingReplay.h"
#include "tests/app/StandInEmulator.h"
#include "tests/app/StatsServiceProcess.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

QString bin()
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN"));
}

} // namespace

class Ends : public QObject
{
    Q_OBJECT

private slots:
    void signalEndsAsTheWindowsClose_data();
    void signalEndsAsTheWindowsClose();
};

void Ends::signalEndsAsTheWindowsClose_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void Ends::signalEndsAsTheWindowsClose()
{
    QFETCH(int, signal);
    if (!DolphinAgent().isElevated())
        QSKIP("reading the stand-in emulator needs root or CAP_SYS_PTRACE");
    StatsServiceProcess service;
    QVERIFY2(service.start(Settings::StatsPort), qPrintable(service.error()));
    StandInEmulator emulator;
    QVERIFY2(emulator.start(), qPrintable(emulator.error()));
    QVERIFY2(
        emulator.commands({"set p1 character 2", "set p2 character 9", "set p1 stocks 4",
                           "set p2 stocks 4", "set game secondsLeft 480", "set game menu 0x80"}),
        qPrintable(emulator.error()));

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString recordings = folder.filePath("recordings");
    QVERIFY(QDir().mkpath(folder.filePath("runtime")));
    QVERIFY(QFile::setPermissions(folder.filePath("runtime"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess ringside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_FEED_LISTEN", "127.0.0.1:0");
    // A Ringside of another test or another user of this machine is not ours.
    environment.insert("XDG_RUNTIME_DIR", folder.filePath("runtime"));
    ringside.setProcessEnvironment(environment);
    ringside.setWorkingDirectory(bin() + "/..");
    ringside.setProcessChannelMode(QProcess::SeparateChannels);
    ringside.start(bin() + "/ringside", {"--record", recordings});
    QVERIFY(ringside.waitForStarted());
    QByteArray said;
    const QByteArray feedOn("Feed on ws://127.0.0.1:");
    QTRY_VERIFY_WITH_TIMEOUT((said += ringside.readAllStandardError()).contains(feedOn), 20000);
    const quint16 feedPort =
        said.mid(said.indexOf(feedOn) + feedOn.size()).split('\n').value(0).toUShort();
    FeedClient feed(feedPort);
    QVERIFY(feed.waitForSnapshot());

    QVERIFY2(emulator.commands({"set game stage 36"}), qPrintable(emulator.error()));
    QTRY_COMPARE_WITH_TIMEOUT(service.count(update("null", "stage", "Battlefield")), 1, 20000);
    QVERIFY2(emulator.commands({"set game secondsLeft 479", "set p2 stocks 3"}),
             qPrintable(emulator.error()));
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"p2", "stocks"}), QStringList{"3"}, 20000);
    QCOMPARE(service.connections().size(), 1);

    QCOMPARE(::kill(pid_t(ringside.processId()), signal), 0);
    QVERIFY(ringside.waitForFinished(20000));
    said += ringside.readAllStandardError();
    QVERIFY2(ringside.exitStatus() == QProcess::NormalExit, said.constData());
    QCOMPARE(ringside.exitCode(), 0);

    // The service heard the game up to its last change, then the link's clean end.
    QTRY_COMPARE_WITH_TIMEOUT(service.endedConnections(), service.connections(), 20000);
    QCOMPARE(service.count(update("p2", "stocks", "3.000000")), 1);
    // The feed's client was told that Ringside went away, after the emulator's release.
    QTRY_VERIFY_WITH_TIMEOUT(!feed.isConnected(), 20000);
    QCOMPARE(feed.webSocket().closeCode(), QWebSocketProtocol::CloseCodeGoingAway);
    QVERIFY2(feed.events().contains("detach"), qPrintable(feed.events().join(',')));

    // The recording has its end frame: it replays to its end.
    const QString replayed = replayToItsEnd(bin(), recordings);
    QVERIFY2(replayed.isEmpty(), qPrintable(replayed));
}

QTEST_MAIN(Ends)
#include "tst_ends.moc"
