// The service's overlay feed in process, on a station source of the test's own: what a client
// of a station gets, the Origin check and the paths before the upgrade, and the bounds.
#include "statsd/feed/FeedBuilder.h"
#include "statsd/feed/FeedListener.h"
#include "statsd/feed/StationSource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

namespace {

// Stations and series the test sets by hand; a change bumps the counters as a write does.
class HandSource : public StationSource
{
public:
    quint64 changes() const override { return total; }
    // An id without a series has version 0; value() does not add it to the hash.
    quint64 version(const QByteArray& id) const override { return versions.value(id); }
    bool stations(QHash<QString, Station>* out) override
    {
        *out = rows;
        return true;
    }
    // For an unknown id `out` is left as it was.
    Read series(const QByteArray& id, QJsonObject* out) override
    {
        if (!seriesById.contains(id))
            return Read::Missing;
        *out = seriesById.value(id);
        return Read::Found;
    }
    QString link(const QByteArray& id) const override { return "http://pages/series/" + id; }

    // Puts a whole new series in place of the one under this id: one game of ten seconds with one
    // player, on port 1. Tests change the names or the damage and leave the rest alike, so that
    // the feed's changes can be foretold.
    void setSeries(const QByteArray& id, const QStringList& names, double damage = 0)
    {
        QJsonObject figures{{"damage", damage}, {"stocks", 4}};
        const QJsonObject player{{"player", 1}, {"character", "Fox"}, {"figures", figures}};
        seriesById[id] =
            QJsonObject{{"id", QString::fromLatin1(id)},
                        {"names", QJsonArray::fromStringList(names)},
                        {"scores", ""},
                        {"games", QJsonArray{QJsonObject{{"number", 1},
                                                         {"stage", "Battlefield"},
                                                         {"seconds", 10},
                                                         {"players", QJsonArray{player}}}}}};
        // The version of this series and the common counter both move, even if the new content
        // equals the old.
        ++versions[id];
        ++total;
    }
    void setStation(const QString& name, const QByteArray& id, bool live = true)
    {
        // Only the common counter moves here: which series a station plays, and whether it is
        // live, is no write of the series.
        rows[name] = Station{id, live};
        ++total;
    }

private:
    QHash<QString, Station> rows;
    QHash<QByteArray, QJsonObject> seriesById;
    QHash<QByteArray, quint64> versions;
    quint64 total = 0;
};

constexpr int HttpPort = 4321; // the pages' port as the listener is told; nothing listens

// A WebSocket client that keeps every frame.
struct Client
{
    QWebSocket socket;
    QList<QJsonObject> frames;
    // Means something only once `closed` is set; until then it is just the starting value.
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
    bool closed = false;

    // Returns before the connection is made; the handshake and the frames arrive while the event
    // loop runs. The handlers hold this object's address, so a Client must stay where it was made,
    // which is why the vector further down holds pointers.
    Client(quint16 port, const QString& path)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] {
            closed = true;
            closeCode = socket.closeCode();
        });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path)));
    }
    bool waitForFrames(int count)
    {
        // At least `count`, as several frames may come in one turn of the loop. False after 15
        // seconds.
        return QTest::qWaitFor([&] { return frames.size() >= count; }, 15000);
    }
};

// A handshake by hand, from a chosen loopback address: the answer's status line and what
// followed it.
struct RawClient
{
    QTcpSocket socket;
    QByteArray received;

    bool open(quint16 port, const QByteArray& path, const QByteArray& origin = QByteArray(),
              const QHostAddress& from = QHostAddress::LocalHost)
    {
        // The address has to be bound before connecting; it is the one the listener sees as the
        // peer, so one machine can play several.
        socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, port);
        // This can succeed before the listener's code has run, because the system completes the
        // connection for a listening socket. The answer to the handshake needs the event loop,
        // which status() runs.
        if (!socket.waitForConnected(15000))
            return false;
        QByteArray head = "GET " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n";
        // Without an origin the header is left out altogether, as a program that is no browser
        // does.
        if (!origin.isEmpty())
            head += "Origin: " + origin + "\r\n";
        // The empty line ends the head.
        socket.write(head + "\r\n");
        return true;
    }
    // Waits for the end of the answer's head or for the connection's end. Whatever came after the
    // head stays in `received`, where a test can look for WebSocket frames.
    QByteArray status()
    {
        (void)QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return received.contains("\r\n\r\n") ||
                       socket.state() == QAbstractSocket::UnconnectedState;
            },
            15000);
        return received.left(received.indexOf("\r\n"));
    }
};

} // namespace

class FeedListenerTest : public QObject
{
    Q_OBJECT

private:
    // The listener gets a pointer to this source. Declared first, it is destroyed last and so
    // outlives the listener.
    HandSource source;
    std::unique_ptr<FeedListener> feed;

    void start(const FeedListener::Limits& limits = FeedListener::Limits(),
               const QStringList& origins = {})
    {
        // Each start makes a new listener with its own limits and listed origins.
        feed = std::make_unique<FeedListener>(&source, origins, HttpPort, limits);
        // Port 0 lets the system choose a free one; tests ask serverPort() for it.
        QVERIFY(feed->listen(QHostAddress::LocalHost, 0));
    }

private slots:
    // Qt Test calls this before each test and each data row, and cleanup() after it, so the
    // listener is gone before the source is emptied.
    void init() { source = HandSource(); }
    void cleanup() { feed.reset(); }

    // Follows one client through a snapshot, a change of figures, a change of series and the
    // station's going, with two more clients to show that they are not disturbed.
    void aClientFollowsItsStation()
    {
        start();
        source.setSeries("A1", {"Ann", "Bo", "", ""});
        source.setStation("Setup 3", "A1");
        source.setSeries("B1", {"Cy", "", "", ""});
        source.setStation("Setup 10", "B1");

        // The path carries the name percent-encoded: Setup%203 is the station "Setup 3". The third
        // client asks for a station the source does not have.
        Client client(feed->serverPort(), "/stations/Setup%203");
        Client other(feed->serverPort(), "/stations/Setup%2010");
        Client unknown(feed->serverPort(), "/stations/Setup%209");
        QVERIFY(client.waitForFrames(1));
        QVERIFY(other.waitForFrames(1));
        QVERIFY(unknown.waitForFrames(1));
        const QJsonObject snapshot = client.frames[0];
        QCOMPARE(snapshot["type"], QJsonValue("snapshot"));
        QCOMPARE(snapshot["id"], QJsonValue("A1"));
        QCOMPARE(snapshot["attached"], QJsonValue(true));
        QCOMPARE(snapshot["players"].toArray()[1].toObject()["name"], QJsonValue("Bo"));
        QCOMPARE(other.frames[0]["id"], QJsonValue("B1"));
        // An unknown station is no error: its client gets a snapshot with an empty id that is not
        // attached, and stays connected.
        QCOMPARE(unknown.frames[0]["id"], QJsonValue(""));
        QCOMPARE(unknown.frames[0]["attached"], QJsonValue(false));

        // A write of the series: the change, in the next frame.
        source.setSeries("A1", {"Ann", "Bo", "", ""}, 47.5);
        QVERIFY(client.waitForFrames(2));
        // The 47.5 damage is shown as 47, but its rate comes from the uncut figure: 47.5 * 60 / 10
        // = 285, where 47 would give 282. Stocks, names and the game's seconds are as before and
        // must not appear.
        QCOMPARE(client.frames[1]["seq"], QJsonValue(1));
        // The damage and its rate per minute of the game's ten seconds.
        QCOMPARE(client.frames[1]["changes"].toArray(),
                 QJsonArray({QJsonObject{{"port", 1}, {"key", "damage"}, {"value", 47}},
                             QJsonObject{{"port", 1}, {"key", "dpm"}, {"value", 285}}}));

        // The station plays another series now: a reset, then its values.
        source.setSeries("A2", {"Ann", "Dee", "", ""});
        // Both calls are made before the event loop runs again, so the listener finds the new
        // series in place when it sees the station point to it.
        source.setStation("Setup 3", "A2");
        QVERIFY(client.waitForFrames(3));
        const QJsonArray changes = client.frames[2]["changes"].toArray();
        // The reset has to come first, so that a page knows the entries after it belong to another
        // series.
        QCOMPARE(changes[0].toObject(), QJsonObject({{"event", "reset"}}));
        QVERIFY(changes.contains(QJsonObject{{"key", "id"}, {"value", "A2"}}));
        QVERIFY(changes.contains(QJsonObject{{"port", 2}, {"key", "name"}, {"value", "Dee"}}));

        // The station's Ringside goes: detach.
        source.setStation("Setup 3", "A2", false);
        // The same series with `live` now false, so nothing but the detach may be in the frame.
        QVERIFY(client.waitForFrames(4));
        QCOMPARE(client.frames[3]["changes"].toArray(),
                 QJsonArray({QJsonObject{{"event", "detach"}}}));
        // Nothing for the others meanwhile but what their own stations did.
        QCOMPARE(other.frames.size(), 1);
        // The client of the unknown station counts as well.
        QCOMPARE(feed->clientCount(), 3);
    }

    void handshakesAreCheckedBeforeTheUpgrade_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<QByteArray>("status");
        const QByteArray ok = "HTTP/1.1 101 Switching Protocols";
        const QByteArray forbidden = "HTTP/1.1 403 Forbidden";
        const QByteArray missing = "HTTP/1.1 404 Not Found";
        // No row sets up this station; an accepted handshake does not depend on the source knowing
        // the name.
        const QByteArray path = "/stations/Setup%203";
        QTest::newRow("a program") << path << QByteArray() << ok;
        QTest::newRow("a page from a file") << path << QByteArray("file://") << ok;
        QTest::newRow("null") << path << QByteArray("null") << ok;
        QTest::newRow("this machine's page") << path << QByteArray("http://localhost:8000") << ok;
        QTest::newRow("the service's pages")
            << path << QByteArray("http://127.0.0.1:" + QByteArray::number(HttpPort)) << ok;
        // The test starts the listener with exactly this origin in its list.
        QTest::newRow("a listed origin") << path << QByteArray("https://overlays.example") << ok;
        QTest::newRow("another site") << path << QByteArray("http://evil.example") << forbidden;
        // An origin is scheme, host and port together, so the listed host on port 8443 is a
        // different one.
        QTest::newRow("a listed host, another port")
            << path << QByteArray("https://overlays.example:8443") << forbidden;
        // The right port is not enough: the host is a name and not the service's address.
        QTest::newRow("a name for the service's address")
            << path << QByteArray("http://rebound.example:" + QByteArray::number(HttpPort))
            << forbidden;
        // The query takes no part in finding the station.
        QTest::newRow("with a query")
            << QByteArray("/stations/Setup%203?x=1") << QByteArray() << ok;
        QTest::newRow("no station") << QByteArray("/stations/") << QByteArray() << missing;
        QTest::newRow("another path") << QByteArray("/") << QByteArray() << missing;
        // %0A decodes to a line feed, so the name is judged after decoding.
        QTest::newRow("a control character")
            << QByteArray("/stations/Setup%0A3") << QByteArray() << missing;
        // The byte 0xFF does not occur in valid UTF-8.
        QTest::newRow("no UTF-8") << QByteArray("/stations/Setup%FF") << QByteArray() << missing;
        // This row and the next fix the bound on a name: 64 bytes pass, 65 do not.
        QTest::newRow("65 bytes") << QByteArray("/stations/" + QByteArray(65, 'x')) << QByteArray()
                                  << missing;
        QTest::newRow("64 bytes") << QByteArray("/stations/" + QByteArray(64, 'x')) << QByteArray()
                                  << ok;
    }

    void handshakesAreCheckedBeforeTheUpgrade()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, origin);
        QFETCH(QByteArray, status);
        start(FeedListener::Limits(), {"https://overlays.example"});
        RawClient client;
        QVERIFY(client.open(feed->serverPort(), path, origin));
        QCOMPARE(client.status(), status);
        // A refusal must also end the connection, not just answer with the status.
        if (!status.contains("101"))
            QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState,
                                      15000);
    }

    // The service's own pages, by the address a client reached the feed on: beyond loopback,
    // where the rule for this machine's pages does not reach.
    void theServicesOwnPagesAreKnownByAddress_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("local");
        QTest::addColumn<bool>("allowed");
        const QString port = QString::number(HttpPort);
        // `local` stands for the address on the service's side of the connection; the origin's
        // host must be that address and its port the pages' port.
        QTest::newRow("its pages") << "http://192.168.1.5:" + port << "192.168.1.5" << true;
        QTest::newRow("over https") << "https://192.168.1.5:" + port << "192.168.1.5" << true;
        // A socket that serves IPv4 and IPv6 together reports an IPv4 address in this mapped form;
        // it has to match the plain one.
        QTest::newRow("mapped address")
            << "http://192.168.1.5:" + port << "::ffff:192.168.1.5" << true;
        QTest::newRow("IPv6") << "http://[2001:db8::5]:" + port << "2001:db8::5" << true;
        QTest::newRow("another port") << "http://192.168.1.5:8080"
                                      << "192.168.1.5" << false;
        // Without a port the origin means http's default, 80, and not the pages' 4321.
        QTest::newRow("no port") << "http://192.168.1.5"
                                 << "192.168.1.5" << false;
        QTest::newRow("another address") << "http://192.168.1.6:" + port << "192.168.1.5" << false;
        QTest::newRow("a name") << "http://venue.example:" + port << "192.168.1.5" << false;
        QTest::newRow("a user") << "http://x@192.168.1.5:" + port << "192.168.1.5" << false;
        QTest::newRow("another scheme") << "ftp://192.168.1.5:" + port << "192.168.1.5" << false;
    }

    void theServicesOwnPagesAreKnownByAddress()
    {
        QFETCH(QString, origin);
        QFETCH(QString, local);
        QFETCH(bool, allowed);
        // Asks allows() directly, without listening, since a test can't count on the machine
        // having these addresses. The list of origins is empty, so no row passes by being listed.
        FeedListener listener(&source, {}, HttpPort, FeedListener::Limits());
        QCOMPARE(listener.allows(origin, QHostAddress(local)), allowed);
    }

    void clientsAreBoundedInAllAndPerAddress()
    {
        FeedListener::Limits limits;
        // Two from one address and three in all: the third client from the same address meets the
        // first bound while the second still has room.
        limits.clients = 3;
        limits.clientsPerPeer = 2;
        start(limits);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 3; ++i) {
            // The first two are each waited for, so both places of the address are surely taken
            // when the third comes.
            clients.push_back(std::make_unique<Client>(feed->serverPort(), "/stations/S"));
            if (i < 2)
                QVERIFY(clients[i]->waitForFrames(1));
        }
        // The third is upgraded and then closed, so that it can be told the code and the reason,
        // which an HTTP refusal would not bring to a WebSocket client.
        QTRY_VERIFY_WITH_TIMEOUT(clients[2]->closed, 15000);
        QCOMPARE(clients[2]->closeCode, QWebSocketProtocol::CloseCodePolicyViolated);
        QCOMPARE(clients[2]->socket.closeReason(),
                 QString("Too many feed clients from one address: at most 2"));
        // Turned away before any snapshot.
        QVERIFY(clients[2]->frames.isEmpty());

        // Another address still gets a place, until the places in all are taken.
        RawClient third, fourth;
        QVERIFY(third.open(feed->serverPort(), "/stations/S", {}, QHostAddress("127.0.0.2")));
        QVERIFY(third.status().contains("101"));
        // Two from the first address and one from the second; the client turned away holds no
        // place.
        QTRY_COMPARE_WITH_TIMEOUT(feed->clientCount(), 3, 15000);
        // The first from its address, so only the bound in all can stop it. The upgrade still
        // succeeds, and the close follows it.
        QVERIFY(fourth.open(feed->serverPort(), "/stations/S", {}, QHostAddress("127.0.0.3")));
        QVERIFY(fourth.status().contains("101"));
        // The close frame: 0x88, its length, then 1008.
        QVERIFY(QTest::qWaitFor(
            [&] {
                fourth.received += fourth.socket.readAll();
                return fourth.received.contains("at most 3");
            },
            15000));
        // Skips the four bytes of the empty line that ends the head, to the first byte of the
        // WebSocket stream.
        const QByteArray frame = fourth.received.mid(fourth.received.indexOf("\r\n\r\n") + 4);
        // 0x88 is a final frame, 0x80, with the opcode for close, 8.
        QCOMPARE(quint8(frame[0]), quint8(0x88));
        // The code is two bytes, the high one first: 3 * 256 + 240 = 1008, a policy violation. The
        // byte before them is the length; a server's frames have no mask in between.
        QCOMPARE(quint8(frame[2]) * 256 + quint8(frame[3]), 1008);

        // A place given back is a place again.
        clients[0]->socket.close();
        // Waits until the listener has noticed the close; a client coming sooner could still find
        // the places taken.
        QTRY_COMPARE_WITH_TIMEOUT(feed->clientCount(), 2, 15000);
        Client again(feed->serverPort(), "/stations/S");
        QVERIFY(again.waitForFrames(1));
    }

    // A client that stops reading makes the service's unsent data grow. The test shows that such a
    // client is dropped and that one which reads is not.
    void aSlowReaderIsDropped()
    {
        start();
        source.setSeries("A1", {"Ann", "", "", ""});
        source.setStation("S", "A1");
        RawClient reader;
        // Qt reads what comes into its own buffer: bounded, a reader that never reads takes
        // no more than this.
        reader.socket.setReadBufferSize(4096);
        // After status() nothing reads this socket again, so its small buffer fills, then the
        // system's, and what is sent afterwards piles up on the service's side.
        QVERIFY(reader.open(feed->serverPort(), "/stations/S"));
        QVERIFY(reader.status().contains("101"));
        QTRY_COMPARE_WITH_TIMEOUT(feed->clientCount(), 1, 15000);
        // Made after the count reached 1, so there are two clients once it has its snapshot, and a
        // count of 1 below means one was dropped.
        Client reading(feed->serverPort(), "/stations/S");
        QVERIFY(reading.waitForFrames(1));
        // Names of 100 KB, another in every write, and a reader that reads nothing more.
        int writes = 0;
        const bool dropped = QTest::qWaitFor(
            [&] {
                // Each look at the condition is also a write. The letter goes round the alphabet,
                // so each name differs from the one before and makes a change to send; the event
                // loop runs between the looks.
                source.setSeries("A1", {QString(100000, QChar('a' + writes++ % 26)), "", "", ""});
                return feed->clientCount() == 1;
            },
            30000);
        // A failure tells how many writes were made in the 30 seconds.
        QVERIFY2(dropped, qPrintable(QString::number(writes)));
        // Dropped after about a mebibyte, not kept on: the other client reads on.
        QVERIFY(writes < 200);
        // The snapshot and at least two changes have reached the client that reads, and it is
        // still connected.
        QVERIFY(reading.waitForFrames(3));
        QVERIFY(!reading.closed);
    }

    void aHandshakeHasADeadline()
    {
        FeedListener::Limits limits;
        // Short, so that the test need not sit out the usual deadline.
        limits.handshakeMs = 300;
        start(limits);
        QTcpSocket silent;
        // Connects and sends nothing at all.
        silent.connectToHost(QHostAddress::LocalHost, feed->serverPort());
        QVERIFY(silent.waitForConnected(15000));
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, 15000);
        // Half a head, never finished, goes the same way.
        RawClient half;
        half.socket.connectToHost(QHostAddress::LocalHost, feed->serverPort());
        QVERIFY(half.socket.waitForConnected(15000));
        // No empty line follows, so the head stays incomplete; having sent something must not save
        // the connection from the deadline.
        half.socket.write("GET /stations/S HTTP/1.1\r\nHost: x\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(half.socket.state(), QAbstractSocket::UnconnectedState, 15000);
    }

    void aLongMessageClosesTheClient()
    {
        start();
        Client client(feed->serverPort(), "/stations/S");
        QVERIFY(client.waitForFrames(1));
        // One character more than the bound; each x is one byte in UTF-8, so characters and bytes
        // are the same number.
        client.socket.sendTextMessage(QString(int(FeedListener::MaxIncoming) + 1, 'x'));
        QTRY_VERIFY_WITH_TIMEOUT(client.closed, 15000);
        // The place must be given back as well, not just the connection closed.
        QTRY_COMPARE_WITH_TIMEOUT(feed->clientCount(), 0, 15000);
    }
};

// The sockets and the waiting need an event loop, so this main makes an application object.
QTEST_MAIN(FeedListenerTest)
#include "tst_feedlistener.moc"
