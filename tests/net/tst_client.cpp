/*
 * Runs an RVClient over real loopback connections and checks what it writes, how it reads the
 * service's id messages, and how it copes with a service that is absent, drops the link or stops
 * reading. A typical test builds a client on the shared port, takes the other end with accept(),
 * waits until isOffline() turns false, and then compares received bytes or signalId emissions. The
 * tests share one listening server. Some close it, so init() listens again on the same port where
 * needed, and cleanup() discards connections nobody took.
 */
#include "net/RVClient.h"
#include "tests/net/CommaDecimalLocale.h"
#include "tests/net/PeerBytes.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

// The client talks to a server of the test's own on 127.0.0.1, on a port of the system's
// choosing that it keeps when it listens again.
class TestClient : public QObject
{
    Q_OBJECT

    QTcpServer server;

    // An upper limit in milliseconds. The waits end as soon as their condition holds, so a passing
    // test does not spend it.
    static constexpr int Timeout = 15000;
    // The pause between connection attempts where a test waits for several of them.
    static constexpr int QuickReconnect = 20; // ms
    static constexpr const char* PageBase = "http://pages.test/series/";

    // Zero lets the system choose at the first listen(). From then on it holds the chosen number,
    // so a client built before a close finds the service again afterwards.
    quint16 port = 0;

    bool listen()
    {
        if (!server.listen(QHostAddress::LocalHost, port))
            return false;
        port = server.serverPort();
        return true;
    }

    // The server side of the next connection, once it has been accepted.
    QTcpSocket* accept()
    {
        // Null after the timeout, which callers must check before use. The socket is a child of
        // the server, but callers put it in a unique_ptr; deleting it first takes it out of the
        // parent's children, so it is not deleted twice.
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, Timeout))
            return nullptr;
        return server.nextPendingConnection();
    }

    // Relies on the client's socket being its QObject child; the tests reach it this way to see
    // states and options that the client itself is not asked for.
    static QTcpSocket* socketOf(RVClient& client) { return client.findChild<QTcpSocket*>(); }

    static QByteArray receive(QTcpSocket* peer, int size)
    {
        return receiveFromPeer(peer, size, Timeout);
    }

    // Sends one piece and lets the client take it before the next piece goes out.
    static void deliver(QTcpSocket* peer, const QByteArray& piece)
    {
        // flush() hands the piece to the system at once, and the few event loop passes give the
        // client a chance to read it. Nothing waits for that, so two pieces may still arrive
        // together; the expected ids are the same either way.
        peer->write(piece);
        peer->flush();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

private slots:

    // A test may have closed the server, on purpose or by failing half way. A failed listen()
    // fails the test here instead of in a long wait later.
    void init() { QVERIFY(server.isListening() || listen()); }

    void cleanup()
    {
        // A connection left in the queue would be handed to the next test's accept(), which would
        // then listen to the wrong client.
        while (server.hasPendingConnections())
            delete server.nextPendingConnection();
    }

    // `operation` selects the client method in sends(); columns that method does not use hold
    // empty or zero fillers. `bytes` is the whole message: one line each for the command, the
    // player ("null" for the game itself), the key and the value, as far as the command has them.
    void sends_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("player");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QByteArray>("bytes");

        QTest::newRow("name A") << "name" << 2 << QByteArray() << QByteArray("A") << 0.0
                                << qint64(0) << QByteArray("name\np2\nA\n");
        QTest::newRow("cleared name") << "name" << 3 << QByteArray() << QByteArray("") << 0.0
                                      << qint64(0) << QByteArray("name\np3\n\n");
        QTest::newRow("utf-8 name") << "name" << 1 << QByteArray() << QByteArray("Zo\xc3\xab")
                                    << 0.0 << qint64(0) << QByteArray("name\np1\nZo\xc3\xab\n");
        // A line feed inside a name would end its line early, and the service would read "reset"
        // as a command. Each one becomes a space, so "Ann\nreset\n" is sent as "Ann reset " and
        // the final line feed is the message's own.
        QTest::newRow("name with line feeds")
            << "name" << 4 << QByteArray() << QByteArray("Ann\nreset\n") << 0.0 << qint64(0)
            << QByteArray("name\np4\nAnn reset \n");
        // CR and LF are replaced one by one, hence two spaces between a and b.
        QTest::newRow("name with CR LF") << "name" << 1 << QByteArray() << QByteArray("a\r\nb")
                                         << 0.0 << qint64(0) << QByteArray("name\np1\na  b\n");
        QTest::newRow("value 3") << "value" << 1 << QByteArray("rolls") << QByteArray() << 3.0
                                 << qint64(0) << QByteArray("update\np1\nrolls\n3.000000\n");
        QTest::newRow("value 47.25")
            << "value" << 2 << QByteArray("damage") << QByteArray() << 47.25 << qint64(0)
            << QByteArray("update\np2\ndamage\n47.250000\n");
        QTest::newRow("negative value")
            << "value" << 3 << QByteArray("kills") << QByteArray() << -1.5 << qint64(0)
            << QByteArray("update\np3\nkills\n-1.500000\n");
        // The float nearest to 33.3 is about 33.29999924. Widening it to double keeps that value,
        // so six decimals give 33.299999 and not 33.300000.
        QTest::newRow("widened float")
            << "value" << 4 << QByteArray("damage") << QByteArray() << double(33.3f) << qint64(0)
            << QByteArray("update\np4\ndamage\n33.299999\n");
        QTest::newRow("rounded") << "value" << 1 << QByteArray("shieldedPercentage") << QByteArray()
                                 << 100.0 / 3 << qint64(0)
                                 << QByteArray("update\np1\nshieldedPercentage\n33.333333\n");
        // Large values are written out in full, without an exponent: 21 digits, the point and six
        // decimals make 28 characters, which a small fixed buffer would not hold.
        QTest::newRow("large value")
            << "value" << 1 << QByteArray("actions") << QByteArray() << 1e20 << qint64(0)
            << QByteArray("update\np1\nactions\n100000000000000000000.000000\n");
        QTest::newRow("character")
            << "text" << 2 << QByteArray("character") << QByteArray("Mr. Game and Watch") << 0.0
            << qint64(0) << QByteArray("update\np2\ncharacter\nMr. Game and Watch\n");
        QTest::newRow("stage") << "gameText" << 0 << QByteArray("stage")
                               << QByteArray("Yoshi's Story") << 0.0 << qint64(0)
                               << QByteArray("update\nnull\nstage\nYoshi's Story\n");
        QTest::newRow("seconds 75")
            << "gameNumber" << 0 << QByteArray("seconds") << QByteArray() << 0.0 << qint64(75)
            << QByteArray("update\nnull\nseconds\n75\n");
        QTest::newRow("seconds 0") << "gameNumber" << 0 << QByteArray("seconds") << QByteArray()
                                   << 0.0 << qint64(0) << QByteArray("update\nnull\nseconds\n0\n");
        QTest::newRow("negative number")
            << "gameNumber" << 0 << QByteArray("seconds") << QByteArray() << 0.0 << qint64(-3)
            << QByteArray("update\nnull\nseconds\n-3\n");
        // This is 2^53 + 1, the first whole number a double cannot hold. Passing it through a
        // double would give 9007199254740992.
        QTest::newRow("64-bit number")
            << "gameNumber" << 0 << QByteArray("seconds") << QByteArray() << 0.0
            << qint64(9007199254740993) << QByteArray("update\nnull\nseconds\n9007199254740993\n");
        QTest::newRow("newRound") << "newRound" << 0 << QByteArray() << QByteArray() << 0.0
                                  << qint64(0) << QByteArray("newRound\n");
        QTest::newRow("reset") << "reset" << 0 << QByteArray() << QByteArray() << 0.0 << qint64(0)
                               << QByteArray("reset\n");
    }

    void sends()
    {
        QFETCH(QString, operation);
        QFETCH(int, player);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, text);
        QFETCH(double, value);
        QFETCH(qint64, number);
        QFETCH(QByteArray, bytes);

        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        // The server can have accepted before the client has processed its own side of the
        // handshake, so the client's state is waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);

        if (operation == "name")
            client.sendName(player, text.constData());
        else if (operation == "value")
            client.sendValue(player, key.constData(), value);
        else if (operation == "text")
            client.sendText(player, key.constData(), text.constData());
        else if (operation == "gameText")
            client.sendGameText(key.constData(), text.constData());
        else if (operation == "gameNumber")
            client.sendGameNumber(key.constData(), number);
        else if (operation == "newRound")
            client.sendNewRound();
        else if (operation == "reset")
            client.sendReset();
        // A marker after the message shows that nothing more was written.
        client.sendReset();
        // The 6 is the length of "reset\n". Anything extra between message and marker shifts the
        // bytes and fails the comparison; for the reset row itself two resets are expected.
        QCOMPARE(receive(peer.get(), bytes.size() + 6), bytes + "reset\n");
    }

    // The same bytes when the C library and Qt write decimals with a comma.
    void sendsUnderACommaDecimalLocale_data() { sends_data(); }
    void sendsUnderACommaDecimalLocale()
    {
        // Has to live until sends() returns, because its destructor puts the locale back.
        const CommaDecimalLocale german;
        QVERIFY2(german.error().isEmpty(), qPrintable(german.error()));
        // Shows first that both the C library and Qt really write a comma now. Without this the
        // test could pass in an ordinary locale and prove nothing.
        char text[8];
        std::snprintf(text, sizeof text, "%.1f", 3.5);
        QCOMPARE(QByteArray(text), QByteArray("3,5"));
        QCOMPARE(QStringLiteral("%L1").arg(3.5), QStringLiteral("3,5"));
        // Runs on the current row of this test's own table, which has the same columns because
        // sends_data() filled it.
        sends();
    }

    void lowDelayOnTheConnection()
    {
        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        // Low delay turns off the system's gathering of small writes, so a short update is not
        // held back to wait for more. The option belongs to the open socket, so it is read only
        // once connected.
        QCOMPARE(socketOf(client)->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
    }

    void sendsWhileConnectingGoOutOnceConnected()
    {
        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        // The attempt can only finish in the event loop, which has not run since the constructor,
        // so the client is still offline here.
        QVERIFY(client.isOffline());
        client.sendNewRound(); // the connection attempt is still under way
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        client.sendReset();
        // 15 is 9 bytes of "newRound\n" and 6 of "reset\n". The early message waits in the socket
        // and keeps its place ahead of the later one.
        QCOMPARE(receive(peer.get(), 15), QByteArray("newRound\nreset\n"));
    }

    void setScores_data()
    {
        QTest::addColumn<QByteArray>("scores");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("series score")
            << QByteArray("2 - 0 - 1 ") << QByteArray("scores\n2 - 0 - 1 \n");
        QTest::newRow("empty after a reset") << QByteArray("") << QByteArray("scores\n\n");
    }

    void setScores()
    {
        QFETCH(QByteArray, scores);
        QFETCH(QByteArray, bytes);

        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        client.setScores("1 - 0 "); // still connecting: neither sent nor kept
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        client.setScores(scores.constData());
        client.sendReset();
        // The comparison starts at the first byte of the connection, so the scores set while
        // connecting would show up here if they had been sent.
        QCOMPARE(receive(peer.get(), bytes.size() + 6), bytes + "reset\n");
    }

    void unreachableAtStartThenServiceComesUp()
    {
        // Nobody listens on the port now, but `port` keeps its number, so attempts are refused
        // until listen() takes it again.
        server.close();
        // Besides silencing the line, this makes the test fail if the client never prints it.
        QTest::ignoreMessage(QtDebugMsg, "Connected to stats server");
        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        // Created after the client, so states the constructor passed through are not counted; the
        // three attempts awaited below are repeats.
        QSignalSpy states(socketOf(client), &QAbstractSocket::stateChanged);
        // Refused attempts go on, about once a second.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::count_if(states.begin(), states.end(), [](const QList<QVariant>& s) {
                           return s.at(0).value<QAbstractSocket::SocketState>() ==
                                  QAbstractSocket::ConnectingState;
                       }) >= 3;
            },
            Timeout));
        // The sends below must fall between two attempts. During an attempt the socket would keep
        // newRound and deliver it on connecting, as sendsWhileConnectingGoOutOnceConnected()
        // shows.
        QTRY_COMPARE_WITH_TIMEOUT(socketOf(client)->state(), QAbstractSocket::UnconnectedState,
                                  Timeout);
        client.sendNewRound(); // dropped: nobody is connected
        client.setScores("1 - 0 ");
        QVERIFY(client.isOffline());

        QVERIFY(listen());
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        client.sendReset();
        // The reset comes first on the new connection, so what was sent while unconnected was not
        // saved up for it.
        QCOMPARE(receive(peer.get(), 6), QByteArray("reset\n"));
    }

    // A connection attempt that hangs is left to run: the check between attempts does not
    // start another one over it.
    void slowConnectionIsNotDoubled()
    {
        server.pauseAccepting(); // the kernel's accept queue fills and then drops handshakes
        std::vector<std::unique_ptr<QTcpSocket>> fillers;
        for (int i = 0; i < 64; ++i) {
            fillers.push_back(std::make_unique<QTcpSocket>());
            fillers.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        // One connected filler shows that the system is taking handshakes at all; the others are
        // still working on filling the queue.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::count_if(fillers.begin(), fillers.end(), [](const auto& s) {
                           return s->state() == QAbstractSocket::ConnectedState;
                       }) > 0;
            },
            Timeout));
        // Gives the remaining fillers time to use up the queue, so that the client's own handshake
        // is left unanswered.
        QTest::qWait(500);

        // A second connectToHost() during the attempt would only show up as Qt's warning.
        static int warnings;
        // Static because a message handler is a plain function pointer and its lambda cannot
        // capture; therefore it is set to zero by hand.
        warnings = 0;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
                if (type == QtWarningMsg)
                    ++warnings;
            });
        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        // At 20 ms, ten checks take about a fifth of a second instead of about ten seconds.
        client.setReconnectInterval(QuickReconnect);
        // Only direct children, so that a timer belonging to the client's socket cannot be picked
        // up instead of the client's own.
        QTimer* checks = client.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(checks);
        QSignalSpy checked(checks, &QTimer::timeout);
        QSignalSpy states(socketOf(client), &QAbstractSocket::stateChanged);
        // The spy follows the client's own check of each timeout, so every one counted has run.
        const bool checkedOften = QTest::qWaitFor([&] { return checked.count() >= 10; }, Timeout);
        // Put back before the first QVERIFY, which returns from the function on failure and would
        // leave the counting handler installed for later tests.
        qInstallMessageHandler(previous);
        QVERIFY(checkedOften);
        // Also confirms the setup: had the connection gone through, the checks would have had no
        // hanging attempt to leave alone.
        QCOMPARE(socketOf(client)->state(), QAbstractSocket::ConnectingState);
        QCOMPARE(warnings, 0);
        // Still the attempt the constructor started, never aborted and begun again.
        for (const QList<QVariant>& state : states)
            QCOMPARE(state.at(0).value<QAbstractSocket::SocketState>(),
                     QAbstractSocket::ConnectingState);

        fillers.clear();
        server.close(); // with the filled queue; the next test listens afresh
    }

    void reconnectsAfterTheServiceCloses()
    {
        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        QSignalSpy links(&client, &RVClient::signalId);
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        peer->write("id\nfirst\n");
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 1, Timeout);
        QVERIFY(!client.isOffline());

        QTest::ignoreMessage(QtDebugMsg, "Disconnected from stats server");
        QTest::ignoreMessage(QtDebugMsg, "Connected to stats server");
        // Closing the server only stops listening; the accepted connection stays open and is
        // dropped by the next line. In this order the client cannot reconnect before it has been
        // seen offline.
        server.close(); // the service goes away for a while
        peer->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(client.isOffline(), Timeout);
        // The link stays, and so does the id.
        QCOMPARE(links.count(), 1);
        // The id outlives the connection and also the reconnect, until the service sends another
        // one.
        QCOMPARE(client.currentId(), QByteArray("first"));

        QVERIFY(listen());
        peer.reset(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        QCOMPARE(client.currentId(), QByteArray("first"));
        peer->write("id\nsecond\n");
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 2, Timeout);
        // Each id message emits its own link, so the second emission carries the new id.
        QCOMPARE(links.at(1).at(0).toString(), QString(PageBase) + "second");
        QCOMPARE(client.currentId(), QByteArray("second"));

        // Straight after a drop, without a pause on the service's side.
        peer->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(client.isOffline(), Timeout);
        peer.reset(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
    }

    // An offer takes two things: an id and token kept from the first connection, and a "resume"
    // announcement in the new greeting. The second row has both and expects "resume\nfirst
    // tok1\n", the old id with the old token, not the new ones. The third row has no old token and
    // the fourth no new announcement, so neither expects an offer.
    void reconnectSendsTheSeriesAgain_data()
    {
        QTest::addColumn<QByteArray>("firstGreeting");
        QTest::addColumn<QByteArray>("secondGreeting");
        QTest::addColumn<QByteArray>("offer"); // what precedes the series' messages

        QTest::newRow("service without continuation")
            << QByteArray("id\nfirst\n") << QByteArray("id\nsecond\n") << QByteArray();
        QTest::newRow("service that continues series")
            << QByteArray("id\nfirst\nresume\ntok1\n") << QByteArray("id\nsecond\nresume\ntok2\n")
            << QByteArray("resume\nfirst tok1\n");
        QTest::newRow("continuation announced only now")
            << QByteArray("id\nfirst\n") << QByteArray("id\nsecond\nresume\ntok2\n")
            << QByteArray();
        QTest::newRow("no longer announced") << QByteArray("id\nfirst\nresume\ntok1\n")
                                             << QByteArray("id\nsecond\n") << QByteArray();
    }

    // A reconnect sends again what the service needs to show the series whole, with the
    // usual messages (the first connection sends nothing of its own), and offers the earlier
    // series only to a service that said it takes such offers.
    void reconnectSendsTheSeriesAgain()
    {
        QFETCH(QByteArray, firstGreeting);
        QFETCH(QByteArray, secondGreeting);
        QFETCH(QByteArray, offer);
        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        QSignalSpy links(&client, &RVClient::signalId);
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        peer->write(firstGreeting);
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 1, Timeout);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);

        // One message of each kind, with player 2 left unnamed, so that the repeat can be told
        // apart: names, stage, character and scores come again, the kills figure does not.
        client.sendName(1, "Ann");
        client.sendName(3, "Cy");
        client.sendGameText("stage", "Battlefield");
        client.sendText(2, "character", "Fox");
        client.sendValue(2, "kills", 1.0);
        client.setScores("1 - 0 - 0 - 0 ");
        const QByteArray sent = "name\np1\nAnn\nname\np3\nCy\nupdate\nnull\nstage\nBattlefield\n"
                                "update\np2\ncharacter\nFox\nupdate\np2\nkills\n1.000000\n"
                                "scores\n1 - 0 - 0 - 0 \n";
        // The first connection carries exactly what was sent.
        QCOMPARE(receive(peer.get(), sent.size()), sent);

        QTest::ignoreMessage(QtDebugMsg, "Disconnected from stats server");
        QTest::ignoreMessage(QtDebugMsg, "Connected to stats server");
        peer->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(client.isOffline(), Timeout);
        peer.reset(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        // Absence can only be checked by waiting a little; a repeat sent too early would have
        // arrived within this time.
        QTest::qWait(100);
        QCOMPARE(peer->readAll(), QByteArray()); // nothing before the service's id
        peer->write(secondGreeting);
        // The offer has to come before the series' messages. They follow grouped as names, stage,
        // character and scores, without the "kills" update from the first connection.
        const QByteArray again = offer +
                                 "name\np1\nAnn\nname\np3\nCy\nupdate\nnull\nstage\nBattlefield\n"
                                 "update\np2\ncharacter\nFox\nscores\n1 - 0 - 0 - 0 \n";
        QCOMPARE(receive(peer.get(), again.size()), again);
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 2, Timeout);

        // While connected, nothing more than what is sent.
        client.sendNewRound();
        // Surplus lines that came too late for the comparison above would stand before this one
        // and fail it.
        QCOMPARE(receive(peer.get(), 9), QByteArray("newRound\n"));
    }

    // A service that accepts and then never reads: what the client holds unsent stays
    // bounded, the connection is given up, and the check once a second connects again.
    void hungServiceIsGivenUp()
    {
        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        std::unique_ptr<QTcpSocket> hung(accept());
        QVERIFY(hung);
        hung->setReadBufferSize(1); // takes no more from its kernel than one byte
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        QTcpSocket* socket = socketOf(client);

        QTest::ignoreMessage(QtDebugMsg, "Disconnected from stats server");
        // `sent` counts what was handed to the client, not what left it. The two maxima follow the
        // client's own buffer and the system's send queue, the two places on this side where
        // unread data can pile up.
        qint64 sent = 0;
        qint64 mostUnsent = 0;
        qint64 mostQueued = 0;
        const qint64 message = QByteArray("update\np1\ndamage\n12.500000\n").size();
        // A few ticks' worth of lines at a time, then the event loop hands them on.
        while (!client.isOffline() && sent < 64 * 1024 * 1024) {
            for (int k = 0; k < 100; ++k)
                client.sendValue(1, "damage", 12.5);
            sent += 100 * message;
            mostUnsent = std::max(mostUnsent, socket->bytesToWrite());
#ifdef Q_OS_LINUX
            int queued = 0;
            // SIOCOUTQ reports the bytes in the socket's send queue that the other end has not
            // acknowledged. On other systems `mostQueued` stays 0 and its check below holds
            // trivially.
            if (ioctl(int(socket->socketDescriptor()), SIOCOUTQ, &queued) == 0)
                mostQueued = std::max<qint64>(mostQueued, queued);
#endif
            // Both the writing to the system and the change to offline are handled by the event
            // loop; without this call the data would only collect in the client's buffer.
            QCoreApplication::processEvents();
        }
        QVERIFY2(client.isOffline(), qPrintable(QStringLiteral("still connected after %1 bytes, "
                                                               "%2 of them unsent")
                                                    .arg(sent)
                                                    .arg(socket->bytesToWrite())));
        qInfo("given up after %lld bytes: at most %lld unsent in the client, %lld queued in the "
              "system",
              sent, mostUnsent, mostQueued);
        QVERIFY2(mostUnsent <= RVClient::MaxBacklog, qPrintable(QString::number(mostUnsent)));
        // The kernel's queue is bounded too: the whole backlog stays within a few MiB.
        QVERIFY2(mostQueued <= 1024 * 1024, qPrintable(QString::number(mostQueued)));
        // This total also covers what the receiving side's system took in before it stopped, which
        // neither maximum includes.
        QVERIFY2(sent < 8 * 1024 * 1024, qPrintable(QString::number(sent)));
        // Giving up throws the unsent lines away, so they cannot reach the next connection.
        QCOMPARE(socket->bytesToWrite(), 0);
        client.sendValue(1, "damage", 1); // dropped while unconnected
        QCOMPARE(socket->bytesToWrite(), 0);

        // The service reads again, on the connection the check makes.
        QTest::ignoreMessage(QtDebugMsg, "Connected to stats server");
        // `hung` is still held open, so this is a new connection beside it.
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        client.sendValue(2, "kills", 3);
        client.sendReset();
        // 25 bytes of update and 6 of reset. They are the first on the connection, so nothing from
        // the old backlog and not the dropped damage line came along.
        QCOMPARE(receive(peer.get(), 31), QByteArray("update\np2\nkills\n3.000000\nreset\n"));
    }

    void keepAliveOnTheConnection()
    {
        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        QTcpSocket* socket = socketOf(client);
        QCOMPARE(socket->socketOption(QAbstractSocket::KeepAliveOption).toInt(), 1);
#ifdef Q_OS_LINUX
        // A link that dies while nothing is sent is noticed within about a minute.
        const int descriptor = int(socket->socketDescriptor());
        // The first probe goes out after 30 idle seconds, then one every 10, and three unanswered
        // ones end the connection: 30 + 3 * 10 = 60 seconds.
        for (const auto& [option, value] :
             {std::pair<int, int>{TCP_KEEPIDLE, 30}, std::pair<int, int>{TCP_KEEPINTVL, 10},
              std::pair<int, int>{TCP_KEEPCNT, 3}}) {
            int actual = 0;
            // getsockopt() reads the buffer's size from here and writes the used size back, so it
            // is set anew for each option.
            socklen_t size = sizeof actual;
            QCOMPARE(getsockopt(descriptor, IPPROTO_TCP, option, &actual, &size), 0);
            QCOMPARE(actual, value);
        }
#endif
    }

    // `pieces` are written one after the other, so the same message can arrive whole or cut at
    // awkward places. `finalId` is what currentId() holds after the connection has closed.
    void idMessages_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QStringList>("ids"); // one link per id, in order
        QTest::addColumn<QByteArray>("finalId");

        const QByteArray longLine(5000, 'x');
        QTest::newRow("one arrival")
            << QByteArrayList{"id\nab12\n"} << QStringList{"ab12"} << QByteArray("ab12");
        QTest::newRow("split after the id line")
            << QByteArrayList{"id\n", "ab12\n"} << QStringList{"ab12"} << QByteArray("ab12");
        QTest::newRow("split inside lines") << QByteArrayList{"i", "d\nab", "12", "\n"}
                                            << QStringList{"ab12"} << QByteArray("ab12");
        // Lines end at the line feed alone. The carriage return stays part of the line, so "id\r"
        // is not the word "id" and no link appears.
        QTest::newRow("carriage returns")
            << QByteArrayList{"id\r\nab12\r\n"} << QStringList{} << QByteArray();
        QTest::newRow("after another line")
            << QByteArrayList{"hello\nid\nab12\n"} << QStringList{"ab12"} << QByteArray("ab12");
        QTest::newRow("id without line feed")
            << QByteArrayList{"id"} << QStringList{} << QByteArray();
        QTest::newRow("id line alone") << QByteArrayList{"id\n"} << QStringList{} << QByteArray();
        // A finished empty line is an id: the link is emitted with nothing after the base. An "id"
        // line with no line after it emits none.
        QTest::newRow("empty id") << QByteArrayList{"id\n\n"} << QStringList{""} << QByteArray();
        // The length is given because the array would otherwise end at the NUL: 2 + 1 + 2 + 1 + 2
        // + 1 = 9 bytes. The id is cut at the NUL, leaving "ab".
        QTest::newRow("id up to NUL") << QByteArrayList{QByteArray("id\nab\0cd\n", 9)}
                                      << QStringList{"ab"} << QByteArray("ab");
        QTest::newRow("two id messages") << QByteArrayList{"id\naaaa\nid\nbbbb\n"}
                                         << QStringList{"aaaa", "bbbb"} << QByteArray("bbbb");
        QTest::newRow("utf-8 id") << QByteArrayList{"id\n\xc3\xa9t\xc3\xa9\n"}
                                  << QStringList{QString::fromUtf8("\xc3\xa9t\xc3\xa9")}
                                  << QByteArray("\xc3\xa9t\xc3\xa9");
        // The two pieces form one line of 10000 bytes. It is skipped up to its line feed, and
        // reading goes on normally with the next line.
        QTest::newRow("overlong line then id") << QByteArrayList{longLine, longLine, "\nid\nab12\n"}
                                               << QStringList{"ab12"} << QByteArray("ab12");
        // The overlong line still uses up the place of the id, so "zz" after it is an ordinary
        // line and not taken as the id.
        QTest::newRow("overlong id is dropped")
            << QByteArrayList{"id\n", longLine, "\nzz\n"} << QStringList{} << QByteArray();
        QTest::newRow("continuation token after the id")
            << QByteArrayList{"id\nab12\nresume\ntok\n"} << QStringList{"ab12"}
            << QByteArray("ab12");
        // The first "id" is the token of "resume", the second starts the message. Taking the token
        // for a message would report the id "id" and lose "ab12".
        QTest::newRow("token that reads id") << QByteArrayList{"resume\nid\nid\nab12\n"}
                                             << QStringList{"ab12"} << QByteArray("ab12");
    }

    // The link goes to the console as well: what the service sent must not drive the terminal.
    void printedLink_data()
    {
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QString>("printed");

        QTest::newRow("letters and digits") << QByteArray("ab12") << "ab12";
        QTest::newRow("utf-8") << QByteArray("\xc3\xa9t\xc3\xa9")
                               << QString::fromUtf8("\xc3\xa9t\xc3\xa9");
        // Control bytes are printed as a backslash, x and two hex digits, so the terminal shows
        // them instead of acting on them; the printable rest stays as it is.
        QTest::newRow("escape sequence")
            << QByteArray("\x1b[2J\x1b]0;x\x07") << "\\x1b[2J\\x1b]0;x\\x07";
        QTest::newRow("carriage return, tab, backspace")
            << QByteArray("a\rb\tc\bd") << "a\\x0db\\x09c\\x08d";
        QTest::newRow("delete") << QByteArray("a\x7f") << "a\\x7f";
        // U+009B arrives as the two bytes c2 9b and is escaped as one character with four digits.
        // "2J" is added separately because the compiler would read the 2 as part of the hex
        // escape.
        QTest::newRow("C1 control in utf-8") << QByteArray("a\xc2\x9b") + "2J"
                                             << "a\\u009b2J";
        // A backslash in the id is doubled, so a literal \x1b prints as \\x1b and cannot be
        // mistaken for an escaped control character.
        QTest::newRow("a backslash stays readable") << QByteArray("a\\x1b") << "a\\\\x1b";
    }

    void printedLink()
    {
        QFETCH(QByteArray, id);
        QFETCH(QString, printed);

        // Static for the handler, which cannot capture, and cleared because the list survives from
        // row to row.
        static QStringList lines;
        lines.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtDebugMsg)
                    lines << text;
            });
        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        QSignalSpy links(&client, &RVClient::signalId);
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        peer->write("id\n" + id + "\n");
        // The result is kept and checked only after the handler is restored, since a failing
        // QVERIFY returns at once.
        const bool arrived = QTest::qWaitFor([&] { return links.count() == 1; }, Timeout);
        qInstallMessageHandler(previous);
        QVERIFY(arrived);

        // The handler also collects other debug lines, such as the one on connecting. The filter
        // leaves those with the base address, and there must be exactly one.
        QCOMPARE(lines.filter(PageBase), QStringList{PageBase + printed});
        // The window and the query server get the id as it came.
        QCOMPARE(links.at(0).at(0).toString(), PageBase + QString::fromUtf8(id));
        QCOMPARE(client.currentId(), id);
    }

    void idMessages()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QStringList, ids);
        QFETCH(QByteArray, finalId);

        RVClient client(QStringLiteral("127.0.0.1"), port, PageBase);
        QSignalSpy links(&client, &RVClient::signalId);
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        for (const QByteArray& piece : pieces)
            deliver(peer.get(), piece);
        // The client reads everything that came before the service's close.
        peer->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(client.isOffline(), Timeout);
        // Counted only after the disconnect, when no further link can follow; rows that expect
        // none could not be checked by waiting for a signal.
        QCOMPARE(links.count(), ids.count());
        for (int i = 0; i < ids.count(); ++i)
            QCOMPARE(links.at(i).at(0).toString(), PageBase + ids.at(i));
        QCOMPARE(client.currentId(), finalId);
    }
};

// Sockets and timers need an application object and its event loop, but no window system.
QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
