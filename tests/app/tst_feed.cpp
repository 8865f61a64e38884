// The feed against real processes: the program is built by its own start-up wiring inside
// this test (as in the end-to-end test) beside the stand-in emulator and the stand-in
// statistics service, and WebSocket clients in this test read its feed. A client that
// applies every frame to its snapshot must hold what the query server answers, and what a
// client connecting later gets as its snapshot.
#include "app/Program.h"
#include "app/Tracker.h"
#include "emulator/DolphinAgent.h"
#include "game/Game.h"
#include "net/QueryProtocol.h"
#include "net/RVClient.h"
#include "net/RVFeed.h"
#include "net/RVServer.h"
#include "tests/app/BoxCloser.h"
#include "tests/app/FeedAnswers.h"
#include "tests/app/FeedClient.h"
#include "tests/app/QueryTool.h"
#include "tests/app/StandInEmulator.h"
#include "tests/app/StatsServiceProcess.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int programArgc = 1;
char programName[] = "ringside";
char* programArgv[] = {programName, nullptr};

// A client below the WebSocket library: a plain socket whose receive queue is small, which
// does the handshake and then reads only when told to.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd); }

    // Sends the opening request; the answer stays unread.
    bool handshake()
    {
        const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                                   "Connection: Upgrade\r\nSec-WebSocket-Key: "
                                   "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        return connected && send(request);
    }
    bool send(const QByteArray& bytes)
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads everything there is until the server ends the connection, for up to 20 s of the
    // event loop; the bytes read, or -1 when the connection did not end.
    qint64 drain()
    {
        qint64 total = 0;
        QDeadlineTimer deadline(20000);
        char buffer[65536];
        while (!deadline.hasExpired()) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno == ECONNRESET))
                return total;
            if (got > 0)
                total += got;
            else
                QTest::qWait(5);
        }
        return -1;
    }

private:
    int fd = -1;
    bool connected = false;
};

} // namespace

class Feed : public QObject
{
    Q_OBJECT

private:
    void tick();
    bool emulate(const QList<QByteArray>& commands);
    // A client connecting now gets the state the early client has rebuilt, and both hold
    // what the query server answers.
    void checkLateClient();
    void typeName(int port, const QString& name);

    StatsServiceProcess service;
    std::unique_ptr<StandInEmulator> emulator;
    std::unique_ptr<BoxCloser> closer;
    Program program;
    std::unique_ptr<FeedClient> early;

private slots:
    void initTestCase();
    void snapshotOnConnect();
    void seriesRebuiltFromFrames();
    void resetAndLostGame();
    void tooManyClients();
    void garbageClosesOnlyItsClient();
    void clientThatNeverReads();
    void listenSetting_data();
    void listenSetting();
};

void Feed::tick()
{
    program.tracker->tick();
}

bool Feed::emulate(const QList<QByteArray>& commands)
{
    if (emulator->commands(commands))
        return true;
    qWarning("%s", qPrintable(emulator->error()));
    return false;
}

void Feed::typeName(int port, const QString& name)
{
    QLineEdit* edit = program.window->nameEdits[port - 1];
    edit->setText(name);
    // As a user's edit: the program reads the field's text when it hears of the edit.
    emit edit->textEdited(name);
}

void Feed::checkLateClient()
{
    // What changed since the last frame goes out before the new client's snapshot.
    FeedClient late(program.feed->serverPort());
    QVERIFY(late.waitForSnapshot());
    QVERIFY2(early->waitForSeq(late.snapshot().value("seq").toInt()),
             qPrintable(QStringLiteral("early client at %1, snapshot at %2")
                            .arg(early->seq())
                            .arg(late.snapshot().value("seq").toInt())));
    QVERIFY2(early->fault().isEmpty(), qPrintable(early->fault()));
    if (late.snapshot() != early->state()) {
        qWarning("late: %s", QJsonDocument(late.snapshot()).toJson().constData());
        qWarning("rebuilt: %s", QJsonDocument(early->state()).toJson().constData());
    }
    QCOMPARE(late.snapshot(), early->state());
    QCOMPARE(answersFrom(early->state()), askQuery(program.server->serverPort(), allTokens()));
}

void Feed::initTestCase()
{
    if (!DolphinAgent().isElevated())
        QSKIP("reading the stand-in emulator needs root or CAP_SYS_PTRACE");
    QVERIFY(QDir::setCurrent(QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN")) + "/.."));
    QVERIFY2(service.start(), qPrintable(service.error()));
    emulator = std::make_unique<StandInEmulator>();
    QVERIFY2(emulator->start(), qPrintable(emulator->error()));

    closer = std::make_unique<BoxCloser>();
    // The feed on loopback, on a port of the system's choosing (the default of Endpoints).
    program = startProgram(programArgc, programArgv,
                           {StatsServiceProcess::ownAddress(), service.port(), 0});
    program.tickTimer->stop();
    QVERIFY(program.feed);
    QVERIFY(program.feed->serverPort() != 0);
    QVERIFY(program.tracker->isAttached());

    early = std::make_unique<FeedClient>(program.feed->serverPort());
    QVERIFY(early->waitForSnapshot());
}

void Feed::snapshotOnConnect()
{
    const QJsonObject snapshot = early->snapshot();
    QCOMPARE(snapshot.value("type").toString(), QStringLiteral("snapshot"));
    QCOMPARE(snapshot.value("version").toInt(), 1);
    QCOMPARE(snapshot.value("attached").toBool(), true);
    const QJsonArray players = snapshot.value("players").toArray();
    QCOMPARE(players.size(), 4);
    for (int port = 1; port <= 4; ++port) {
        const QJsonObject player = players.at(port - 1).toObject();
        QCOMPARE(player.value("port").toInt(), port);
        QCOMPARE(player.value("figures").toObject().keys().size(),
                 int(std::size(QueryProtocol::FigureKeys)));
    }

    // The service's id arrives as changes of its own, whenever it comes.
    QTRY_COMPARE_WITH_TIMEOUT(service.connections().size(), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(early->state().value("id").toString(), service.connections().first(),
                              20000);
    QVERIFY(early->state().value("link").toString().endsWith(service.connections().first()));
    checkLateClient();
}

void Feed::seriesRebuiltFromFrames()
{
    QVERIFY(emulate({"set p1 character 2", "set p2 character 9", "set p3 character 20",
                     "set p4 character 15", "set p1 stocks 4", "set p2 stocks 4", "set p3 stocks 4",
                     "set p4 stocks 4", "set p1 positionX 10.5", "set p2 positionX -20",
                     "set p3 positionX 30", "set p4 positionX -40", "set p1 heightA 20",
                     "set p2 heightA 10", "set game secondsLeft 480", "set game stage 36",
                     "set game menu 0x80"}));
    tick();
    typeName(2, QStringLiteral("<b>Bea"));
    typeName(1, QStringLiteral("Ann \"A\" \\ é"));
    for (int second = 1; second <= 5; ++second) {
        QVERIFY(emulate({"set game secondsLeft " + QByteArray::number(480 - second),
                         "set p1 buttons " + QByteArray::number(second % 2 ? 0x100 : 0),
                         "set p2 damage " + QByteArray::number(second * 7.5),
                         "set p3 actionState " + QByteArray::number(second % 2 ? 233 : 179),
                         "set p1 positionX " + QByteArray::number(second * 3.25)}));
        tick();
    }
    checkLateClient();

    // Port 1 alone keeps its stocks; the end scene credits it with game 1.
    QVERIFY(emulate({"set p2 stocks 0", "set p3 stocks 0", "set p4 stocks 0", "set p1 kills1 4",
                     "set p1 kills2 4", "set p1 kills3 3", "set p4 suicides 1",
                     "set game secondsLeft 474"}));
    tick();
    // Port 1's counters of ports 2, 3 and 4 rose: the matrix's row 1, in the game and the
    // series (port 4's last stock was a self-destruct).
    const QJsonArray kosRow = {0, 4, 4, 3};
    const QJsonArray noKos = {0, 0, 0, 0};
    QTRY_COMPARE_WITH_TIMEOUT(
        early->state().value("kos").toObject().value("game").toArray().at(0).toArray(), kosRow,
        20000);
    QCOMPARE(early->state().value("kos").toObject().value("series").toArray().at(0).toArray(),
             kosRow);
    QVERIFY(emulate({"set game menu 0x81"}));
    tick();
    tick();
    // Game 2 on another stage.
    QVERIFY(emulate({"set p2 stocks 4", "set p3 stocks 4", "set p4 stocks 4", "set p1 kills1 0",
                     "set p1 kills2 0", "set p1 kills3 0", "set p4 suicides 0", "set game stage 37",
                     "set game menu 0x80", "set game secondsLeft 480"}));
    tick();
    QVERIFY(emulate({"set game secondsLeft 479", "set p4 damage 3"}));
    tick();
    checkLateClient();

    QCOMPARE(early->events(),
             QStringList({"gameStart 1", "gameEnd 1 1", "newRound", "gameStart 2"}));
    const QJsonObject state = early->state();
    QCOMPARE(state.value("game").toObject().value("number").toInt(), 2);
    QCOMPARE(state.value("game").toObject().value("stage").toString(),
             QStringLiteral("Final Destination"));
    QCOMPARE(state.value("score").toString(), program.window->scoreLabel->text());
    QCOMPARE(state.value("wins").toArray(), QJsonArray({1, 0, 0, 0}));
    const QJsonArray players = state.value("players").toArray();
    // Names are the text typed, markup and all; characters as the window shows them.
    QCOMPARE(players.at(1).toObject().value("name").toString(), QStringLiteral("<b>Bea"));
    QCOMPARE(players.at(0).toObject().value("name").toString(), QStringLiteral("Ann \"A\" \\ é"));
    QCOMPARE(players.at(3).toObject().value("character").toString(), QStringLiteral("Jigglypuff"));
    // Game 2 starts its matrix at zeros; the series keeps game 1's KOs.
    const QJsonObject kos = state.value("kos").toObject();
    QCOMPARE(kos.value("game").toArray(), QJsonArray({noKos, noKos, noKos, noKos}));
    QCOMPARE(kos.value("series").toArray(), QJsonArray({kosRow, noKos, noKos, noKos}));
}

void Feed::resetAndLostGame()
{
    // Back in the menus, so that the game does not start again at once.
    QVERIFY(emulate({"set game menu 0"}));
    tick();
    const int before = early->events().size();
    QTest::mouseClick(program.window->resetButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(early->events().mid(before), QStringList({"reset"}), 20000);
    checkLateClient();
    QCOMPARE(early->state().value("game").toObject().value("number").toInt(), 1);
    QCOMPARE(early->state().value("score").toString(), QString());
    QCOMPARE(early->state().value("kos").toObject().value("series").toArray().at(0).toArray(),
             QJsonArray({0, 0, 0, 0}));

    // The user stops the game: the program lets go, and takes the next one.
    program.tickTimer->start(16);
    QCOMPARE(emulator->command("stop"), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(!program.tracker->isAttached(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(early->state().value("attached").toBool(), false, 20000);
    QCOMPARE(emulator->command("start"), QByteArray("ok"));
    QTRY_VERIFY_WITH_TIMEOUT(program.tracker->isAttached(), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(early->state().value("attached").toBool(), true, 20000);
    QVERIFY(emulate({"set game stage 10", "set game menu 0x80", "set game secondsLeft 300"}));
    QTRY_COMPARE_WITH_TIMEOUT(early->state().value("game").toObject().value("stage").toString(),
                              QStringLiteral("Yoshi's Story"), 20000);
    program.tickTimer->stop();
    QCOMPARE(early->events().mid(before),
             QStringList({"reset", "detach", "reset", "attach", "gameStart 1"}));
    checkLateClient();
}

void Feed::tooManyClients()
{
    // The late clients of earlier checks have gone.
    QTRY_COMPARE_WITH_TIMEOUT(program.feed->clientCount(), 1, 20000);
    std::vector<std::unique_ptr<FeedClient>> clients;
    while (program.feed->clientCount() + int(clients.size()) < RVFeed::MaxClients)
        clients.push_back(std::make_unique<FeedClient>(program.feed->serverPort()));
    for (const auto& client : clients)
        QVERIFY(client->waitForSnapshot());
    QCOMPARE(program.feed->clientCount(), RVFeed::MaxClients);

    FeedClient refused(program.feed->serverPort());
    QTRY_COMPARE_WITH_TIMEOUT(refused.webSocket().state(), QAbstractSocket::UnconnectedState,
                              20000);
    QCOMPARE(refused.webSocket().closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QCOMPARE(refused.webSocket().closeReason(),
             QStringLiteral("Too many feed clients: at most 64"));
    QCOMPARE(refused.snapshot(), QJsonObject());
    QCOMPARE(program.feed->clientCount(), RVFeed::MaxClients);

    // A place that becomes free is taken again.
    clients.pop_back();
    QTRY_COMPARE_WITH_TIMEOUT(program.feed->clientCount(), RVFeed::MaxClients - 1, 20000);
    FeedClient next(program.feed->serverPort());
    QVERIFY(next.waitForSnapshot());
    clients.clear();
    QTRY_COMPARE_WITH_TIMEOUT(program.feed->clientCount(), 2, 20000);
}

void Feed::garbageClosesOnlyItsClient()
{
    QTRY_COMPARE_WITH_TIMEOUT(program.feed->clientCount(), 1, 20000);
    FeedClient chatty(program.feed->serverPort());
    FeedClient flooding(program.feed->serverPort());
    QVERIFY(chatty.waitForSnapshot());
    QVERIFY(flooding.waitForSnapshot());
    RawClient broken(program.feed->serverPort());
    QVERIFY(broken.handshake());
    QTRY_COMPARE_WITH_TIMEOUT(program.feed->clientCount(), 4, 20000);

    // Messages are ignored; one over the bound closes its sender; bytes that are no frame
    // close theirs.
    chatty.webSocket().sendTextMessage(QStringLiteral("{\"type\":\"subscribe\"}"));
    chatty.webSocket().sendTextMessage(QStringLiteral("\xff not json"));
    chatty.webSocket().sendBinaryMessage(QByteArray(100, '\0'));
    flooding.webSocket().sendTextMessage(QString(int(RVFeed::MaxIncoming) + 1, QLatin1Char('x')));
    QVERIFY(broken.send(QByteArray(64, '\xff')));
    QTRY_COMPARE_WITH_TIMEOUT(flooding.webSocket().state(), QAbstractSocket::UnconnectedState,
                              20000);
    QCOMPARE(flooding.webSocket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    QVERIFY(broken.drain() >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(program.feed->clientCount(), 2, 20000);

    // The others go on as before.
    QVERIFY(chatty.isConnected());
    QVERIFY(emulate({"set p3 damage 44"}));
    tick();
    QVERIFY(chatty.waitForSeq(program.feed->lastSeq()));
    QVERIFY(early->waitForSeq(program.feed->lastSeq()));
    QVERIFY2(chatty.fault().isEmpty(), qPrintable(chatty.fault()));
    checkLateClient();
}

void Feed::clientThatNeverReads()
{
    QTRY_COMPARE_WITH_TIMEOUT(program.feed->clientCount(), 1, 20000);
    RawClient stalled(program.feed->serverPort());
    QVERIFY(stalled.handshake());
    QTRY_COMPARE_WITH_TIMEOUT(program.feed->clientCount(), 2, 20000);

    // Long names, each a frame of its own, while the game runs on: far more than the bound
    // and every queue on the way hold.
    const QString longName(32 * 1024, QLatin1Char('n'));
    int edits = 0;
    for (; edits < 400 && program.feed->clientCount() == 2; ++edits) {
        // The field keeps 32767 characters: the number goes first.
        typeName(1 + edits % 4, QString::number(edits) + longName);
        QVERIFY(emulate({"set game secondsLeft " + QByteArray::number(299 - edits % 200)}));
        tick();
        QTest::qWait(1);
        // The names go to the service too: a service slowed by a loaded machine would fall
        // behind past the link's bound, and the link's new series would race the checks below.
        if (program.client->unsentBytes() > 256 * 1024)
            (void)QTest::qWaitFor([&] { return program.client->unsentBytes() < 64 * 1024; }, 20000);
        QVERIFY(early->waitForSeq(program.feed->lastSeq()));
    }
    QVERIFY2(program.feed->clientCount() == 1, qPrintable(QString::number(edits)));
    // It got what fitted into the queues, then the end of the connection: never more than
    // the bound beyond what the system holds.
    const qint64 received = stalled.drain();
    QVERIFY(received >= 0);
    QVERIFY2(received < 40 * 1024 * 1024, qPrintable(QString::number(received)));

    // The other client missed nothing.
    QVERIFY2(early->fault().isEmpty(), qPrintable(early->fault()));
    for (int port = 1; port <= 4; ++port)
        typeName(port, QString());
    checkLateClient();
}

void Feed::listenSetting_data()
{
    QTest::addColumn<bool>("portTaken");
    QTest::addColumn<QString>("said");
    QTest::newRow("free port") << false << QStringLiteral("Feed on ws://127.0.0.1:");
    QTest::newRow("port in use") << true << QStringLiteral("Feed: cannot listen on 127.0.0.1:");
}

// The real executable: where the feed listens, or why it cannot, and that the program runs
// on either way.
void Feed::listenSetting()
{
    QFETCH(bool, portTaken);
    QFETCH(QString, said);
    QTcpServer holder;
    quint16 port = 0;
    if (portTaken) {
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        port = holder.serverPort();
    }
    QProcess ringside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_FEED_LISTEN", QStringLiteral("127.0.0.1:%1").arg(port));
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_EMULATOR_NAMES", "no-such-emulator");
    ringside.setProcessEnvironment(environment);
    ringside.start(QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN")) + "/ringside", QStringList());
    QVERIFY(ringside.waitForStarted());
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += ringside.readAllStandardError()).contains(said.toLatin1()),
                             20000);
    if (!portTaken) {
        const int start = errors.indexOf(said.toLatin1()) + said.size();
        const quint16 chosen = errors.mid(start).split('\n').value(0).toUShort();
        FeedClient client(chosen);
        QVERIFY(client.waitForSnapshot());
        QCOMPARE(client.snapshot().value("attached").toBool(), false);
    } else {
        QVERIFY(errors.contains("running without the feed"));
    }
    QTest::qWait(500);
    QCOMPARE(ringside.state(), QProcess::Running);
    ringside.terminate();
    QVERIFY(ringside.waitForFinished(20000));
}

QTEST_MAIN(Feed)
#include "tst_feed.moc"
