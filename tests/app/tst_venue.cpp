// A venue as an organiser runs it: two services on one PostgreSQL behind HAProxy (the setups'
// port, the pages and the overlay feed each balanced), three setups naming their stations,
// the board read through the balancer in headless Chromium, and the operator's commands sent
// through the service that does not hold the setup's connection. "Setup 1" is the program
// built in this process by its own start-up wiring (its window is looked at), "Setup 2" and
// "Setup 10" are the real executable; "Setup 2" does not allow remote control.
#include "app/Program.h"
#include "emulator/DolphinAgent.h"
#include "net/RVClient.h"
#include "statsd/tests/HttpRequest.h"
#include "statsd/tests/PostgresCluster.h"
#include "statsd/tests/ServiceProcess.h"
#include "tests/app/ChildProcess.h"
#include "tests/app/FeedClient.h"
#include "tests/app/StandInEmulator.h"
#include "tests/app/StatsServiceProcess.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <unistd.h>

namespace {

int programArgc = 1;
char programName[] = "ringside";
char* programArgv[] = {programName, nullptr};

const QByteArray Key = "venue key 5b0e6d1f2a";
constexpr int Timeout = 20000;

QString bin()
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN"));
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// HAProxy as docs/service.md shows it for a venue: the setups' port (TCP, `balance first`, so
// that every setup starts on service A), the pages and the overlay feed (HTTP, round robin,
// WebSockets tunnelled).
QString venueConfig(const QString& setupsAddress, quint16 pagesPort, quint16 feedPort,
                    const QVector<ServiceProcess*>& services)
{
    const QString server = QStringLiteral("  server s%1 127.0.0.1:%2 check inter 500\n");
    QString config = QStringLiteral("global\n  maxconn 1000\n"
                                    "defaults\n  timeout connect 2s\n  timeout client 1h\n"
                                    "  timeout server 1h\n  timeout tunnel 1h\n"
                                    "frontend setups\n  mode tcp\n  bind %1:4665\n"
                                    "  default_backend statsd-setups\n"
                                    "backend statsd-setups\n  mode tcp\n  balance first\n")
                         .arg(setupsAddress);
    for (int i = 0; i < services.size(); ++i)
        config += server.arg(i + 1).arg(services[i]->tcpPort);
    config += QStringLiteral("frontend pages\n  mode http\n  bind 127.0.0.1:%1\n"
                             "  default_backend statsd-pages\n"
                             "backend statsd-pages\n  mode http\n  balance roundrobin\n")
                  .arg(pagesPort);
    for (int i = 0; i < services.size(); ++i)
        config += server.arg(i + 1).arg(services[i]->httpPort);
    config += QStringLiteral("frontend feed\n  mode http\n  bind 127.0.0.1:%1\n"
                             "  default_backend statsd-feed\n"
                             "backend statsd-feed\n  mode http\n  balance roundrobin\n")
                  .arg(feedPort);
    for (int i = 0; i < services.size(); ++i)
        config += server.arg(i + 1).arg(services[i]->feedPort);
    return config;
}

// The station's entry of the board's JSON, through the balancer.
QJsonObject boardEntry(ServiceProcess& pages, const QString& station)
{
    for (const QJsonValue entry : pages.get("/api/venue").json()["stations"].toArray()) {
        if (entry["name"].toString() == station)
            return entry.toObject();
    }
    return {};
}

// Waits until the balancer's board shows `shown` for the station. Each request may reach
// another service, whose board may lag the other's by up to a second: the wait ends on the
// first answer that shows it, and is not asked again.
template <typename Shown>
bool boardShows(ServiceProcess& pages, const QString& station, Shown shown)
{
    return QTest::qWaitFor([&] { return shown(boardEntry(pages, station)); }, 20000);
}

QStringList namesOf(const QJsonObject& entry)
{
    QStringList names;
    for (const QJsonValue name : entry["names"].toArray())
        names << name.toString();
    return names;
}

} // namespace

class Venue : public QObject
{
    Q_OBJECT

private:
    // A real Ringside with a station, on an emulator of its own.
    bool startSetup(int index, const QString& station, bool remoteControl);
    Answer command(quint16 port, const QByteArray& path, const QByteArray& body);

    QTemporaryDir folder;
    PostgresCluster postgres;
    ServiceProcess serviceA;
    ServiceProcess serviceB;
    ServiceProcess balanced; // the balancer's pages, asked as a browser would
    QProcess balancer;
    quint16 feedPort = 0;
    std::unique_ptr<StandInEmulator> emulator;
    Program program;
    ChildProcess setups[2];
    ChildProcess emulators[2];
    QByteArray cookie;
    QByteArray csrf;

private slots:
    void initTestCase();
    void boardThroughTheBalancer();
    void namesThroughTheOtherService();
    void newSeriesMovesTheBoardAndTheOverlay();
    void remoteControlOffIsNotChanged();
    void cleanupTestCase();
};

bool Venue::startSetup(int index, const QString& station, bool remoteControl)
{
    const QString name = QStringLiteral("dolphin-emu-venue%1-%2").arg(index).arg(getpid());
    const QString copy = folder.filePath(name);
    const QString scenario = folder.filePath(name + ".scenario");
    QFile script(scenario);
    if (!QFile::copy(bin() + "/dolphin-emu", copy) ||
        !QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner) ||
        !script.open(QIODevice::WriteOnly))
        return false;
    script.write("loop off\n0 set p1 character 2\n0 set p2 character 9\n");
    script.close();
    emulators[index].setProcessChannelMode(QProcess::ForwardedErrorChannel);
    emulators[index].start(copy, {"--scenario", scenario});
    if (!emulators[index].waitForReadyRead(Timeout))
        return false;

    const QString runtime = folder.filePath(QStringLiteral("runtime%1").arg(index));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_QUERY_LISTEN", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    environment.insert("RINGSIDE_EMULATOR_NAMES", name);
    environment.insert("RINGSIDE_STATION", station);
    environment.insert("RINGSIDE_REMOTE_CONTROL", remoteControl ? "on" : "off");
    setups[index].setProcessEnvironment(environment);
    setups[index].setProcessChannelMode(QProcess::ForwardedChannels);
    setups[index].setWorkingDirectory(bin() + "/..");
    setups[index].start(bin() + "/ringside", QStringList{});
    return setups[index].waitForStarted(Timeout);
}

Answer Venue::command(quint16 port, const QByteArray& path, const QByteArray& body)
{
    return http(port, "POST", path,
                {{"Origin", "http://127.0.0.1:" + QByteArray::number(port)},
                 {"Cookie", "ringside_operator=" + cookie},
                 {"X-CSRF-Token", csrf},
                 {"Content-Type", "application/json"}},
                body);
}

void Venue::initTestCase()
{
    if (!DolphinAgent().isElevated())
        QSKIP("reading the stand-in emulator needs root or CAP_SYS_PTRACE");
    const QString haproxy = QStandardPaths::findExecutable("haproxy", {"/usr/sbin", "/usr/bin"});
    if (haproxy.isEmpty())
        QSKIP("haproxy is not installed (scripts/setup installs it)");
    QVERIFY(folder.isValid());
    QVERIFY2(postgres.start(), qPrintable(postgres.why()));
    const QString database = postgres.createDatabase("venue");
    QVERIFY(!database.isEmpty());

    const QString keyFile = folder.filePath("operator.key");
    QFile key(keyFile);
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write(Key + "\n");
    key.close();
    QVERIFY(key.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    // Behind a balancer every setup and browser comes from its address.
    const QStringList options{
        "--operator-key-file",         keyFile, "--connections-per-peer", "128",
        "--http-connections-per-peer", "64",    "--streams-per-peer",     "24"};
    QVERIFY(serviceA.start(database, options));
    QVERIFY(serviceB.start(database, options));
    QVERIFY(serviceA.feedPort && serviceB.feedPort);

    balanced.httpPort = freePort();
    feedPort = freePort();
    QFile config(folder.filePath("haproxy.cfg"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(venueConfig(StatsServiceProcess::ownAddress(), balanced.httpPort, feedPort,
                             {&serviceA, &serviceB})
                     .toLatin1());
    config.close();
    balancer.setProcessChannelMode(QProcess::ForwardedChannels);
    balancer.start(haproxy, {"-db", "-f", config.fileName()});
    QVERIFY(balancer.waitForStarted(Timeout));
    QTRY_COMPARE_WITH_TIMEOUT(balanced.get("/api/metrics").status, 200, Timeout);

    // Setup 1: this process's program, on a stand-in it drives.
    QVERIFY(QDir::setCurrent(bin() + "/.."));
    emulator = std::make_unique<StandInEmulator>();
    QVERIFY2(emulator->start(), qPrintable(emulator->error()));
    Endpoints endpoints{StatsServiceProcess::ownAddress(), 4665, 0};
    endpoints.queryAddress = QHostAddress::LocalHost;
    endpoints.feedOn = false;
    endpoints.station = QStringLiteral("Setup 1");
    endpoints.remoteControl = true;
    program = startProgram(programArgc, programArgv, endpoints);
    QVERIFY(startSetup(0, "Setup 2", false));
    QVERIFY(startSetup(1, "Setup 10", true));

    // Every setup came through the balancer to service A; the board of either service lists
    // all three, live.
    QVERIFY2(QTest::qWaitFor(
                 [this] {
                     const QJsonArray board =
                         serviceB.get("/api/venue").json()["stations"].toArray();
                     int live = 0;
                     for (const QJsonValue station : board)
                         live += station["live"].toBool();
                     return board.size() == 3 && live == 3;
                 },
                 Timeout),
             serviceB.get("/api/venue").body);
    QVERIFY(http(serviceB.httpPort, "POST", "/venue/sign-in", {}).status >= 400);
    const Answer signedIn =
        http(serviceB.httpPort, "POST", "/venue/sign-in",
             {{"Origin", "http://127.0.0.1:" + QByteArray::number(serviceB.httpPort)},
              {"Content-Type", "application/json"}},
             "{\"key\":\"" + Key + "\"}");
    QCOMPARE(signedIn.status, 200);
    const QByteArray set = signedIn.headers.value("set-cookie");
    cookie = set.mid(set.indexOf('=') + 1, set.indexOf(';') - set.indexOf('=') - 1);
    csrf = signedIn.json()["csrf"].toString().toLatin1();
    QVERIFY(!cookie.isEmpty() && !csrf.isEmpty());
}

void Venue::boardThroughTheBalancer()
{
    if (QStandardPaths::findExecutable("chromium").isEmpty() ||
        QStandardPaths::findExecutable("node").isEmpty())
        QSKIP("chromium and node are not installed (scripts/setup installs them)");
    // Setup 1 plays: a game under way on Battlefield, four stocks each.
    QVERIFY(emulator->commands({"set p1 character 2", "set p2 character 9", "set p1 stocks 4",
                                "set p2 stocks 4", "set game secondsLeft 480", "set game stage 36",
                                "set game menu 0x80"}));
    QVERIFY(boardShows(balanced, "Setup 1", [](const QJsonObject& entry) {
        return entry["stage"].toString() == "Battlefield";
    }));

    QProcess page;
    page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    page.start("node", {QStringLiteral(VENUEBOARD_JS),
                        QStringLiteral("http://127.0.0.1:%1/venue").arg(balanced.httpPort),
                        QDir::currentPath(), "3"});
    auto line = [&page] {
        (void)QTest::qWaitFor([&] { return page.canReadLine(); }, 60000);
        return QJsonDocument::fromJson(page.readLine()).object();
    };
    const QJsonObject shown = line();
    QVERIFY2(!shown.isEmpty(), "the board was not drawn");
    QStringList order;
    for (const QJsonValue name : shown["names"].toArray())
        order << name.toString();
    QCOMPARE(order, (QStringList{"Setup 1", "Setup 2", "Setup 10"}));
    const QJsonArray tiles = shown["tiles"].toArray();
    QCOMPARE(tiles[0]["players"][0]["character"].toString(), QStringLiteral("Fox"));
    QCOMPARE(tiles[0]["players"][1]["stocks"].toString(), QStringLiteral("4"));
    QVERIFY(tiles[0]["text"].toString().contains("Battlefield"));
    for (const QJsonValue tile : tiles)
        QVERIFY(tile["live"].toBool());
    QCOMPARE(tiles[0]["link"].toString(),
             "/series/" + QString::fromLatin1(program.client->currentId()));

    // A stock lost by port 1 at Setup 1 reaches the open board (the page watches port 1),
    // through either service.
    QVERIFY(emulator->commands({"set p1 stocks 3"}));
    page.write("{\"station\":\"Setup 1\",\"stocks\":\"3\"}\n");
    const QJsonObject updated = line();
    QCOMPARE(updated["stocks"].toString(), QStringLiteral("3"));
    qInfo("a stock lost at Setup 1 was on the board through the balancer after %d ms",
          updated["ms"].toInt());
    for (int size = 0; size < 3; ++size)
        QVERIFY(!line().isEmpty());
    page.closeWriteChannel();
    QVERIFY(page.waitForFinished(Timeout));
    qInfo("the board's screenshots: %s/venue-*.png", qPrintable(QDir::currentPath()));
}

void Venue::namesThroughTheOtherService()
{
    MainWindow* window = program.window;
    // Setup 1's connection is held by service A; the operator is signed in on B.
    QCOMPARE(boardEntry(serviceB, "Setup 1")["live"].toBool(), true);
    QElapsedTimer clock;
    clock.start();
    const Answer answer = command(serviceB.httpPort, "/api/stations/Setup%201/names",
                                  "{\"names\":[\"Ann\",\"<b>Bea</b>\",\"\",\"Zoë\"]}");
    QCOMPARE(answer.status, 200);
    const QStringList wanted{"Ann", "<b>Bea</b>", "", "Zoë"};
    const auto fields = [window] {
        return QStringList{window->nameEdits[0]->text(), window->nameEdits[1]->text(),
                           window->nameEdits[2]->text(), window->nameEdits[3]->text()};
    };
    QTRY_COMPARE_WITH_TIMEOUT(fields(), wanted, Timeout);
    qInfo("names sent through service B were in Setup 1's window (held by A) after %lld ms",
          clock.elapsed());
    // As typed: the window's own name handling and the service's series.
    QCOMPARE(window->cellText(window->panelCount - 1, 1, 0), QStringLiteral("Ann"));
    QVERIFY(boardShows(balanced, "Setup 1",
                       [&](const QJsonObject& entry) { return namesOf(entry) == wanted; }));
    const QString shot = QDir::current().filePath("venue-window.png");
    QVERIFY(window->scrollArea->window()->grab().save(shot));
    qInfo("Setup 1's window: %s", qPrintable(shot));

    // The real executable at Setup 10 takes them the same way, through the balancer.
    QCOMPARE(command(balanced.httpPort, "/api/stations/Setup%2010/names",
                     "{\"names\":[\"Cy\",\"Dee\",\"\",\"\"]}")
                 .status,
             200);
    QVERIFY(boardShows(balanced, "Setup 10", [](const QJsonObject& entry) {
        return namesOf(entry) == QStringList{"Cy", "Dee", "", ""};
    }));
}

void Venue::newSeriesMovesTheBoardAndTheOverlay()
{
    const QString before = QString::fromLatin1(program.client->currentId());
    QVERIFY(!before.isEmpty());
    // A stream overlay follows Setup 1 through the balancer's feed.
    FeedClient overlay(feedPort, "/stations/Setup%201");
    QVERIFY(overlay.waitForSnapshot());
    QCOMPARE(overlay.state()["id"].toString(), before);

    QCOMPARE(command(serviceB.httpPort, "/api/stations/Setup%201/new-series", "{}").status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(!program.client->currentId().isEmpty() &&
                                 program.client->currentId() != before.toLatin1(),
                             Timeout);
    const QString after = QString::fromLatin1(program.client->currentId());
    QCOMPARE(program.window->panelCount, 1);
    QVERIFY(boardShows(balanced, "Setup 1", [&](const QJsonObject& entry) {
        return entry["series"].toString() == after;
    }));
    QTRY_COMPARE_WITH_TIMEOUT(overlay.state()["id"].toString(), after, Timeout);
    QVERIFY(overlay.events().contains("reset"));
    // The series before stays, finished, with its names.
    const QJsonObject old = balanced.get("/api/series/" + before).json();
    QCOMPARE(old["live"].toBool(), false);
}

void Venue::remoteControlOffIsNotChanged()
{
    const QString seriesBefore = boardEntry(balanced, "Setup 2")["series"].toString();
    for (const QByteArray& path : {QByteArray("/api/stations/Setup%202/names"),
                                   QByteArray("/api/stations/Setup%202/new-series")}) {
        const Answer answer =
            command(serviceB.httpPort, path,
                    path.endsWith("names") ? "{\"names\":[\"X\",\"Y\",\"\",\"\"]}" : "{}");
        QCOMPARE(answer.status, 409);
        QVERIFY2(answer.body.contains("controlled at the setup"), answer.body.constData());
    }
    // A later command to Setup 10 shows on the board; by then Setup 2 still has no names and
    // the same series.
    QCOMPARE(command(serviceB.httpPort, "/api/stations/Setup%2010/names",
                     "{\"names\":[\"Cy\",\"Dee\",\"Eve\",\"\"]}")
                 .status,
             200);
    QVERIFY(boardShows(balanced, "Setup 10", [](const QJsonObject& entry) {
        return namesOf(entry) == QStringList{"Cy", "Dee", "Eve", ""};
    }));
    const QJsonObject entry = boardEntry(balanced, "Setup 2");
    QCOMPARE(namesOf(entry), (QStringList{"", "", "", ""}));
    QCOMPARE(entry["series"].toString(), seriesBefore);
    QCOMPARE(entry["remoteControl"].toBool(), false);
}

void Venue::cleanupTestCase()
{
    for (ChildProcess& setup : setups) {
        setup.terminate();
        setup.waitForFinished(Timeout);
    }
    for (ChildProcess& emulator : emulators) {
        emulator.kill();
        emulator.waitForFinished(Timeout);
    }
    balancer.kill();
    balancer.waitForFinished(Timeout);
}

QTEST_MAIN(Venue)
#include "tst_venue.moc"
