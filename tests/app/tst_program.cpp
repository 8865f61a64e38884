// The ringside executable as a real process beside the stand-in emulator and the stand-in
// statistics service, and the start-up without the rights to read another process.
#include "ChildProcess.h"
#include "DolphinAgent.h"
#include "QueryTool.h"
#include "RVServer.h"
#include "Settings.h"
#include "StandInEmulator.h"
#include "StatsServiceProcess.h"

#include <QDir>
#include <QtTest>
#include <unistd.h>

namespace {

QString bin()
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN"));
}

} // namespace

class ProgramProcess : public QObject
{
    Q_OBJECT

private slots:
    void followsAGameAndItsEnd();
    void refusesToRunWithoutTheRights();
};

void ProgramProcess::followsAGameAndItsEnd()
{
    if (!DolphinAgent().isElevated())
        QSKIP("reading the stand-in emulator needs root or CAP_SYS_PTRACE");
    // The program's own ports: the service's on an address of this test's own.
    StatsServiceProcess service;
    QVERIFY2(service.start(Settings::StatsPort), qPrintable(service.error()));
    StandInEmulator emulator;
    QVERIFY2(emulator.start({"--version", "pal"}), qPrintable(emulator.error()));

    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess ringside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    ringside.setProcessEnvironment(environment); // also the emulator's name, set by start()
    ringside.setWorkingDirectory(bin() + "/.."); // where the pictures are
    ringside.setProcessChannelMode(QProcess::ForwardedChannels);
    ringside.start(bin() + "/ringside", QStringList());
    QVERIFY(ringside.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(service.connections().size(), 1, 20000);

    // The program ticks on its own: each step waits until the program has read the last.
    QVERIFY2(emulator.commands({"set p1 character 2", "set p2 character 9", "set p3 character 20",
                                "set p4 character 15", "set p1 stocks 4", "set p2 stocks 4",
                                "set p3 stocks 4", "set p4 stocks 4", "set game secondsLeft 480",
                                "set game menu 0x80"}),
             qPrintable(emulator.error()));
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"secondsLeft", "menu"}),
                              QStringList({"480", "128"}), 20000);
    QVERIFY2(emulator.commands({"set game stage 36"}), qPrintable(emulator.error()));
    QTRY_COMPARE_WITH_TIMEOUT(service.count(update("null", "stage", "Battlefield")), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(service.count(update("p4", "character", "Jigglypuff")), 1, 20000);

    QVERIFY2(emulator.commands({"set game secondsLeft 479", "set p2 stocks 3"}),
             qPrintable(emulator.error()));
    QTRY_COMPARE_WITH_TIMEOUT(service.count(update("p2", "stocks", "3.000000")), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(service.count(update("null", "seconds", "1")), 1, 20000);
    QCOMPARE(askQuery(RVServer::Port, {"p2", "stocks", "seconds", "stage"}),
             QStringList({"3", "1", "Battlefield"}));

    // Everyone still holds stocks: player 1 has the most, with the lowest port among equals.
    QVERIFY2(emulator.commands({"set game menu 0x81"}), qPrintable(emulator.error()));
    QTRY_COMPARE_WITH_TIMEOUT(service.count("newRound"), 1, 20000);
    QCOMPARE(service.count("scores|1 - 0 - 0 - 0 "), 1);

    // The game is stopped and another started: no box stops the ticks, the new RAM is read.
    QCOMPARE(emulator.command("stop"), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(service.count("reset"), 1, 20000);
    QCOMPARE(emulator.command("start"), QByteArray("ok"));
    QVERIFY2(emulator.commands({"set game stage 10"}), qPrintable(emulator.error()));
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"stage"}), QStringList({"Yoshi's Story"}),
                              20000);

    QCOMPARE(ringside.state(), QProcess::Running);
    ringside.terminate();
    QVERIFY(ringside.waitForFinished(20000));
}

void ProgramProcess::refusesToRunWithoutTheRights()
{
    QStringList command{bin() + "/ringside-startup-probe"};
    if (getuid() == 0)
        command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"} +
                  command;
    else if (DolphinAgent().isElevated())
        QSKIP("this user may read other processes; run the test as root to check the refusal");

    ChildProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    environment.insert("XDG_RUNTIME_DIR", QDir::tempPath());
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(bin() + "/..");
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start(command.takeFirst(), command);
    QVERIFY(probe.waitForFinished(60000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()),
             QStringLiteral("box|Error|You must be running as administrator|close|window shown\n"));
    QCOMPARE(probe.exitCode(), 1);
}

QTEST_MAIN(ProgramProcess)
#include "tst_program.moc"
