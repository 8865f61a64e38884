// A setup with a station name against a service played by the test: the station is said after
// each connection's id, and the service's commands act as the user would (typed names, a click
// on Reset) while remote control is on, and change nothing while it is off. The program is
// built by its own start-up wiring with the stand-in emulator attached; the real executable
// shows the command line's station and remote control off; the service of this tree, which
// does not know a station, keeps a connection that names one.
#include "app/CommandLine.h"
#include "app/Program.h"
#include "app/Tracker.h"
#include "config/Settings.h"
#include "emulator/DolphinAgent.h"
#include "net/RVClient.h"
#include "net/RVFeed.h"
#include "tests/app/ChildProcess.h"
#include "tests/app/FeedClient.h"
#include "tests/app/ServicePeer.h"
#include "tests/app/StandInEmulator.h"
#include "tests/app/StatsServiceProcess.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

int programArgc = 1;
char programName[] = "ringside";
char* programArgv[] = {programName, nullptr};

const QByteArray StationLines("update\nnull\nstation\nSetup 3\nupdate\nnull\nremoteControl\n1\n");

QString bin()
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN"));
}

} // namespace

class Station : public QObject
{
    Q_OBJECT

private:
    // What the program sends on connection `index` from byte `from` up to a marker written
    // through its own client once the service has seen `until`.
    QByteArray sentUntilMarker(int index, int from, const QByteArray& until);

    ServicePeer service;
    std::unique_ptr<StandInEmulator> emulator;
    Program program;
    std::unique_ptr<FeedClient> feed;
    int markers = 0;

private slots:
    void initTestCase();
    void stationFollowsTheId();
    void namesAreTyped();
    void newSeriesIsAClickOnReset();
    void stationAfterAReconnect();
    void remoteControlOffChangesNothing();
    void serviceWithoutStationsKeepsTheConnection();
    void stationFromTheCommandLine_data();
    void stationFromTheCommandLine();
};

QByteArray Station::sentUntilMarker(int index, int from, const QByteArray& until)
{
    if (!service.waitFor(index, until, from))
        return "(the service did not see " + until + ")";
    const QByteArray marker = QByteArray::number(++markers);
    program.client->sendGameText("marker", marker.constData());
    const QByteArray end = "update\nnull\nmarker\n" + marker + "\n";
    if (!service.waitFor(index, end, from))
        return "(the service did not see marker " + marker + ")";
    const QByteArray& bytes = service.received[index];
    return bytes.mid(from, bytes.indexOf(end, from) - from);
}

void Station::initTestCase()
{
    if (!DolphinAgent().isElevated())
        QSKIP("reading the stand-in emulator needs root or CAP_SYS_PTRACE");
    QVERIFY(QDir::setCurrent(bin() + "/.."));
    QVERIFY2(service.listen(0), qPrintable(service.errorString()));
    emulator = std::make_unique<StandInEmulator>();
    QVERIFY2(emulator->start(), qPrintable(emulator->error()));

    Endpoints endpoints{StatsServiceProcess::ownAddress(), service.port(), 0};
    endpoints.station = QStringLiteral("Setup 3");
    endpoints.remoteControl = true;
    program = startProgram(programArgc, programArgv, endpoints);
    program.client->setReconnectInterval(50);
    QVERIFY(program.feed);
    feed = std::make_unique<FeedClient>(program.feed->serverPort());
    QVERIFY(feed->waitForSnapshot());
    QCOMPARE(program.window->scrollArea->window()->windowTitle(),
             QCoreApplication::applicationName() + " - Setup 3");
}

void Station::stationFollowsTheId()
{
    QVERIFY(service.waitFor(0, QByteArray()));
    // Connected without an id: the station is not said yet.
    const QByteArray before = sentUntilMarker(0, 0, QByteArray());
    QVERIFY2(!before.contains("station"), before.constData());

    const int from = service.received[0].size();
    service.sockets[0]->write("id\nfirst\nresume\ntokenA\n");
    QCOMPARE(sentUntilMarker(0, from, StationLines), StationLines);
}

void Station::namesAreTyped()
{
    MainWindow* window = program.window;
    window->nameEdits[2]->setText("Cy"); // as typed earlier: the command clears it
    int from = service.received[0].size();
    service.sockets[0]->write("names\nAnn\nid\n\nnewSeries\n");
    QCOMPARE(sentUntilMarker(0, from, "name\np4\n"),
             QByteArray("name\np1\nAnn\nname\np2\nid\nname\np3\n\nname\np4\nnewSeries\n"));
    const QStringList fields{window->nameEdits[0]->text(), window->nameEdits[1]->text(),
                             window->nameEdits[2]->text(), window->nameEdits[3]->text()};
    QCOMPARE(fields, (QStringList{"Ann", "id", "", "newSeries"}));
    // The window's own name handling: the newest panel's rows.
    QCOMPARE(window->cellText(window->panelCount - 1, 1, 0), QStringLiteral("Ann"));
    QCOMPARE(window->cellText(window->panelCount - 1, 4, 0), QStringLiteral("newSeries"));
    // The feed's name frames.
    QTRY_VERIFY_WITH_TIMEOUT(
        feed->state().value("players").toArray().at(3).toObject().value("name").toString() ==
            QStringLiteral("newSeries"),
        20000);
    QCOMPARE(feed->state().value("players").toArray().at(0).toObject().value("name").toString(),
             QStringLiteral("Ann"));

    // Only the names that differ from their fields are typed.
    from = service.received[0].size();
    service.sockets[0]->write("names\nAnn\nBo\n\nnewSeries\n");
    QCOMPARE(sentUntilMarker(0, from, "name\np2\n"), QByteArray("name\np2\nBo\n"));
    QCOMPARE(window->nameEdits[1]->text(), QStringLiteral("Bo"));

    // A user looks at the window: the names in their fields, the title names the station.
    const QString shot = bin() + "/../station-window.png";
    QVERIFY(window->scrollArea->window()->grab().save(shot));
    qInfo("The window with the service's names: %s", qPrintable(shot));
}

void Station::newSeriesIsAClickOnReset()
{
    MainWindow* window = program.window;
    // Ticks by hand from here on, each followed by a marker, so that every segment compared
    // holds only what the Reset sent.
    program.tickTimer->stop();
    const auto play = [this](const QList<QByteArray>& commands) {
        if (!emulator->commands(commands))
            return -1;
        program.tracker->tick();
        sentUntilMarker(0, service.received[0].size(), QByteArray());
        return service.received[0].size();
    };
    // A game under way, then stopped, so that the Reset has something to end.
    QVERIFY(play({"set p1 character 2", "set p2 character 9", "set p1 stocks 4", "set p2 stocks 4",
                  "set game secondsLeft 480", "set game stage 36", "set game menu 0x80"}) > 0);
    QVERIFY(service.received[0].contains("update\nnull\nstage\nBattlefield\n"));
    int from = play({"set game menu 0"});
    QVERIFY(from > 0);
    window->resetButton->click();
    const QByteArray clicked = sentUntilMarker(0, from, "reset\n");
    QVERIFY2(clicked.contains("reset\n"), clicked.constData());
    qInfo("A click on Reset sent: %s", qPrintable(QString::fromUtf8(clicked).replace('\n', '|')));
    QCOMPARE(window->panelCount, 1);

    // The next game, on another stage (a stage is said when it changes), stopped the same way.
    const int before = service.received[0].size();
    QVERIFY(play({"set game stage 32", "set game menu 0x80"}) > 0);
    QVERIFY(service.received[0].indexOf("update\nnull\nstage\n", before) >= 0);
    from = play({"set game menu 0"});
    QVERIFY(from > 0);
    service.sockets[0]->write("newSeries\n");
    QCOMPARE(sentUntilMarker(0, from, "reset\n"), clicked);
    QCOMPARE(window->panelCount, 1);
    program.tracker->tick();
    QTRY_VERIFY_WITH_TIMEOUT(feed->events().contains("reset"), 20000);
}

void Station::stationAfterAReconnect()
{
    service.sockets[0]->disconnectFromHost();
    QVERIFY(service.waitFor(1, QByteArray()));
    const QByteArray before = sentUntilMarker(1, 0, QByteArray());
    QVERIFY2(!before.contains("station"), before.constData());
    const int from = service.received[1].size();
    service.sockets[1]->write("id\nsecond\nresume\ntokenB\n");
    const QByteArray after = sentUntilMarker(1, from, StationLines);
    // The resume handshake and the series' names first, the station last.
    QVERIFY2(after.startsWith("resume\nfirst tokenA\n"), after.constData());
    QVERIFY2(after.contains("name\np2\nBo\n"), after.constData());
    QVERIFY2(after.endsWith(StationLines), after.constData());
    QCOMPARE(after.count("station"), 1);

    // The new connection takes commands.
    const int later = service.received[1].size();
    service.sockets[1]->write("names\nAnn\nBea\n\nnewSeries\n");
    QCOMPARE(sentUntilMarker(1, later, "name\np2\n"), QByteArray("name\np2\nBea\n"));
}

void Station::remoteControlOffChangesNothing()
{
    // The real executable, on a service port of this test's own address: its station from the
    // command line (which wins over the environment), remote control unset.
    ServicePeer peer;
    QVERIFY2(peer.listen(Settings::StatsPort), qPrintable(peer.errorString()));
    QTemporaryDir folder;
    QVERIFY(QDir().mkpath(folder.filePath("runtime")));
    QVERIFY(QFile::setPermissions(folder.filePath("runtime"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ChildProcess ringside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_QUERY_LISTEN", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    environment.insert("RINGSIDE_STATION", "Setup 4");
    environment.remove("RINGSIDE_REMOTE_CONTROL");
    environment.insert("RINGSIDE_EMULATOR_NAMES", "no-emulator-of-this-test");
    environment.insert("XDG_RUNTIME_DIR", folder.filePath("runtime"));
    environment.insert("XDG_CONFIG_HOME", folder.filePath("config"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    ringside.setProcessEnvironment(environment);
    ringside.setWorkingDirectory(bin() + "/..");
    ringside.setProcessChannelMode(QProcess::SeparateChannels);
    ringside.start(bin() + "/ringside", {"--station", QString::fromLatin1(" Setup\t9\x01 ")});
    QVERIFY(ringside.waitForStarted());

    QVERIFY(peer.waitFor(0, QByteArray()));
    peer.sockets[0]->write("id\nthird\n");
    const QByteArray lines("update\nnull\nstation\nSetup 9\nupdate\nnull\nremoteControl\n0\n");
    QVERIFY(peer.waitFor(0, lines));
    const int from = peer.received[0].size();
    peer.sockets[0]->write("names\nAnn\nBea\nCy\nDee\nnewSeries\n");
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += ringside.readAllStandardError())
            .contains("Remote control is off: ignored the service's new series for this station"),
        20000);
    QVERIFY2(said.contains("Remote control is off: ignored the service's names for this station"),
             said.constData());
    QCOMPARE(::kill(pid_t(ringside.processId()), SIGTERM), 0);
    QVERIFY(ringside.waitForFinished(20000));
    // Everything the program sent, to its clean end: no name, no reset.
    QTRY_VERIFY_WITH_TIMEOUT(peer.sockets[0]->state() == QAbstractSocket::UnconnectedState, 20000);
    const QByteArray after = peer.received[0].mid(from);
    QVERIFY2(!after.contains("name\n") && !after.contains("reset\n"), after.constData());
}

void Station::serviceWithoutStationsKeepsTheConnection()
{
    // The program's own client against the service of this tree.
    StatsServiceProcess statsd;
    QVERIFY2(statsd.start(), qPrintable(statsd.error()));
    RVClient client(StatsServiceProcess::ownAddress(), statsd.port(), "http://x/");
    client.setStation("Setup 3", true);
    QTRY_VERIFY_WITH_TIMEOUT(!client.currentId().isEmpty(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(statsd.count(update("null", "remoteControl", "1")), 1, 20000);
    client.sendGameText("stage", "Battlefield");
    QTRY_COMPARE_WITH_TIMEOUT(statsd.count(update("null", "stage", "Battlefield")), 1, 20000);
    QCOMPARE(statsd.count(update("null", "station", "Setup 3")), 1);
    QVERIFY(statsd.endedConnections().isEmpty());
    // A service that does not know the keys refuses them as unknown, one log line each; one
    // that knows them takes them.
    for (const QString& refusal : statsd.refused())
        QVERIFY2(refusal.endsWith(": unknown game key"), qPrintable(refusal));
    qInfo("Refused by this service: %s", qPrintable(statsd.refused().join("; ")));
}

void Station::stationFromTheCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("station");
    QTest::newRow("none: the setting") << QStringList{"ringside"} << "Setup 8";
    QTest::newRow("--station NAME") << QStringList{"ringside", "--station", "Setup 9"} << "Setup 9";
    QTest::newRow("--station=NAME, cleaned")
        << QStringList{"ringside", "-style", "fusion", "--station= Setup\t9 "} << "Setup 9";
    QTest::newRow("--station= is none") << QStringList{"ringside", "--station="} << QString();
    QTest::newRow("blanks are none") << QStringList{"ringside", "--station", "  "} << QString();
    QTest::newRow("no value: the setting") << QStringList{"ringside", "--station"} << "Setup 8";
}

void Station::stationFromTheCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, station);
    qputenv("RINGSIDE_STATION", "Setup 8");
    QCOMPARE(::station(arguments), station);
    qunsetenv("RINGSIDE_STATION");
}

QTEST_MAIN(Station)
#include "tst_station.moc"
