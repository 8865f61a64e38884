// The service link gathers lines into fewer writes: what the service receives over a whole
// series is still, byte for byte, every event's message in the order the events came.
#include "net/RVClient.h"
#include "tests/net/PeerBytes.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <clocale>
#include <cstdio>
#include <memory>

namespace {

constexpr int Timeout = 15000;
constexpr const char* PageBase = "http://pages.test/series/";

// The messages as the service's line protocol spells them, formed here one by one with the
// C library's own "%f", as the link wrote them before it gathered them.
QByteArray figure(int player, const char* key, double value)
{
    char text[400];
    std::snprintf(text, sizeof text, "update\np%d\n%s\n%f\n", player, key, value);
    return text;
}

QByteArray clock(qint64 seconds)
{
    return "update\nnull\nseconds\n" + QByteArray::number(seconds) + "\n";
}

QByteArray text(int player, const char* key, const QByteArray& value)
{
    return "update\np" + QByteArray::number(player) + "\n" + key + "\n" + value + "\n";
}

QByteArray gameText(const char* key, const QByteArray& value)
{
    return QByteArray("update\nnull\n") + key + "\n" + value + "\n";
}

QByteArray name(int player, const QByteArray& value)
{
    return "name\np" + QByteArray::number(player) + "\n" + value + "\n";
}

} // namespace

class TestClientBatch : public QObject
{
    Q_OBJECT

    QTcpServer server;

    QTcpSocket* accept()
    {
        if (!QTest::qWaitFor([this] { return server.hasPendingConnections(); }, Timeout))
            return nullptr;
        return server.nextPendingConnection();
    }

    static QByteArray receive(QTcpSocket* peer, int size)
    {
        return receiveFromPeer(peer, size, Timeout);
    }

    // One tick of a game under way: each player's damage and kills, then the clock; then the
    // event loop runs a little, as between two ticks.
    static void tick(RVClient& client, QByteArray& expected, int k)
    {
        for (int player = 1; player <= 4; ++player) {
            const double damage = double(float(k * 1.3 + player)); // widened, as from memory
            client.sendValue(player, "damage", damage);
            expected += figure(player, "damage", damage);
            if (k % 7 == player) {
                client.sendValue(player, "kills", k / 7);
                expected += figure(player, "kills", k / 7);
            }
        }
        client.sendGameNumber("seconds", k / 4);
        expected += clock(k / 4);
        QTest::qWait(4);
    }

private slots:
    void initTestCase()
    {
        std::setlocale(LC_ALL, "C"); // the expectation's "%f"
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    }

    void cleanup()
    {
        while (server.hasPendingConnections())
            delete server.nextPendingConnection();
    }

    void aSeriesArrivesByteForByte()
    {
        RVClient client(QStringLiteral("127.0.0.1"), server.serverPort(), PageBase);
        client.setReconnectInterval(20);
        client.setStation(QStringLiteral("Setup 1"), true);
        QSignalSpy links(&client, &RVClient::signalId);
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        peer->write("id\nfirst\nresume\ntok1\n");
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 1, Timeout);

        // The connection's first id: the station's lines.
        QByteArray expected = gameText("station", "Setup 1") + gameText("remoteControl", "1");
        client.sendName(1, "Ann");
        expected += name(1, "Ann");
        client.sendGameText("stage", "Battlefield");
        expected += gameText("stage", "Battlefield");
        const char* const characters[] = {"Fox", "Falco", "Marth", "Sheik"};
        for (int player = 1; player <= 4; ++player) {
            client.sendText(player, "character", characters[player - 1]);
            expected += text(player, "character", characters[player - 1]);
        }
        for (int k = 0; k < 30; ++k) {
            tick(client, expected, k);
            if (k == 8) { // typed between two ticks, with a line feed pasted in
                client.sendName(2, "Bea\nreset");
                expected += name(2, "Bea reset");
            }
        }
        client.sendNewRound();
        expected += "newRound\n";
        client.setScores("1 - 0 - 0 - 0 ");
        expected += "scores\n1 - 0 - 0 - 0 \n";
        client.sendGameText("stage", "Dream Land");
        expected += gameText("stage", "Dream Land");
        for (int k = 30; k < 45; ++k)
            tick(client, expected, k);
        client.sendReset();
        expected += "reset\n";
        client.sendGameText("stage", "Pokemon Stadium");
        expected += gameText("stage", "Pokemon Stadium");
        client.sendText(3, "character", "Peach");
        expected += text(3, "character", "Peach");
        for (int k = 45; k < 60; ++k)
            tick(client, expected, k);
        QCOMPARE(receive(peer.get(), expected.size()), expected);
        QCOMPARE(client.unsentBytes(), 0);

        // The service goes away and comes back: the series is offered again, then the
        // station, then whatever follows.
        QTest::ignoreMessage(QtDebugMsg, "Disconnected from stats server");
        QTest::ignoreMessage(QtDebugMsg, "Connected to stats server");
        QSignalSpy drops(client.findChild<QTcpSocket*>(), &QAbstractSocket::disconnected);
        peer->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(drops.count(), 1, Timeout);
        peer.reset(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        peer->write("id\nsecond\nresume\ntok2\n");
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 2, Timeout);
        expected = "resume\nfirst tok1\n" + name(1, "Ann") + name(2, "Bea reset") +
                   gameText("stage", "Pokemon Stadium") + text(3, "character", "Peach") +
                   "scores\n1 - 0 - 0 - 0 \n" + gameText("station", "Setup 1") +
                   gameText("remoteControl", "1");
        for (int k = 60; k < 75; ++k)
            tick(client, expected, k);
        client.sendNewRound();
        expected += "newRound\n";
        QCOMPARE(receive(peer.get(), expected.size()), expected);
        QTest::qWait(100);
        QCOMPARE(peer->readAll(), QByteArray()); // and nothing more
    }

    // The program's end sends what is still gathered before it closes.
    void closeSendsTheBatch()
    {
        auto client =
            std::make_unique<RVClient>(QStringLiteral("127.0.0.1"), server.serverPort(), PageBase);
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client->isOffline(), Timeout);
        client->sendReset(); // a write: the figure after it waits for the next one
        QCOMPARE(receive(peer.get(), 6), QByteArray("reset\n"));
        client->sendValue(1, "damage", 12.5);
        QCOMPARE(client->unsentBytes(), figure(1, "damage", 12.5).size());
        client->close(300); // the peer never closes its side: the wait runs out
        QCOMPARE(receive(peer.get(), 27), figure(1, "damage", 12.5));
    }

    // Lines gathered when the connection ends are lost with it, as those in the socket are;
    // the next connection starts clean.
    void aDroppedConnectionDropsTheBatch()
    {
        RVClient client(QStringLiteral("127.0.0.1"), server.serverPort(), PageBase);
        client.setReconnectInterval(20);
        std::unique_ptr<QTcpSocket> peer(accept());
        QVERIFY(peer);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        client.sendReset();
        QCOMPARE(receive(peer.get(), 6), QByteArray("reset\n"));
        client.sendValue(1, "damage", 12.5);
        QVERIFY(client.unsentBytes() > 0);
        QTest::ignoreMessage(QtDebugMsg, "Disconnected from stats server");
        client.findChild<QTcpSocket*>()->abort(); // the link breaks
        QCOMPARE(client.unsentBytes(), 0);
        client.sendValue(2, "kills", 1); // dropped: nothing is connected
        QCOMPARE(client.unsentBytes(), 0);

        std::unique_ptr<QTcpSocket> next(accept());
        QVERIFY(next);
        QTRY_VERIFY_WITH_TIMEOUT(!client.isOffline(), Timeout);
        client.sendNewRound();
        QCOMPARE(receive(next.get(), 9), QByteArray("newRound\n"));
    }
};

QTEST_GUILESS_MAIN(TestClientBatch)
#include "tst_clientbatch.moc"
