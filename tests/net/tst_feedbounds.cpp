// The feed's bounds against raw clients on loopback: which web pages may connect, what a
// client that sends pings and never reads the answers costs, and connections beyond the
// bound. The feed is built here on its own, with an empty record and no game running.
#include "game/Game.h"
#include "net/FeedOrigins.h"
#include "net/RVFeed.h"

#include <QFile>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Timeout = 20000;

std::array<int, 4> noWins()
{
    return {0, 0, 0, 0};
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive queue: what the client does not read piles up at the feed's end.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray handshake(const QByteArray& originHeader)
{
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           originHeader + "\r\n";
}

// Reads with the event loop running until the answer's head is complete or the connection
// ends; the head (status line and headers), and whether the connection ended.
QByteArray readHead(int fd, bool* ended)
{
    QByteArray got;
    *ended = false;
    (void)QTest::qWaitFor(
        [&] {
            char buffer[4096];
            const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, int(n));
            *ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
            return *ended || got.contains("\r\n\r\n");
        },
        Timeout);
    return got.left(got.indexOf("\r\n\r\n"));
}

// Waits with the event loop running for the server to end the connection, reading (and
// dropping) whatever comes first.
bool waitForEnd(int fd)
{
    return QTest::qWaitFor(
        [&] {
            char buffer[65536];
            const auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        Timeout);
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

class TestFeedBounds : public QObject
{
    Q_OBJECT

private slots:
    // The Origin a browser puts on a page's handshake: pages from files and from this
    // machine are served, others only when the setting names them.
    void origins_data()
    {
        QTest::addColumn<QByteArray>("origin"); // null: no Origin header at all
        QTest::addColumn<QStringList>("setting");
        QTest::addColumn<bool>("allowed");
        const QStringList none;
        const QStringList venue{"https://overlays.example", "http://10.0.0.5:8080/"};
        QTest::newRow("no Origin (a program)") << QByteArray() << none << true;
        QTest::newRow("null (a page from a file)") << QByteArray("null") << none << true;
        QTest::newRow("file://") << QByteArray("file://") << none << true;
        QTest::newRow("127.0.0.1, any port") << QByteArray("http://127.0.0.1:8080") << none << true;
        QTest::newRow("localhost") << QByteArray("http://localhost") << none << true;
        QTest::newRow("[::1]") << QByteArray("http://[::1]:3000") << none << true;
        QTest::newRow("https on loopback") << QByteArray("https://localhost:8443") << none << true;
        QTest::newRow("another site") << QByteArray("http://evil.example") << none << false;
        QTest::newRow("loopback name as a prefix")
            << QByteArray("http://localhost.evil.example") << none << false;
        QTest::newRow("loopback address as a prefix")
            << QByteArray("http://127.0.0.1.evil.example") << none << false;
        QTest::newRow("loopback as user name")
            << QByteArray("http://127.0.0.1@evil.example") << none << false;
        // No browser sends a user name in an Origin: whoever does is no page of this machine.
        QTest::newRow("user name on 127.0.0.1")
            << QByteArray("http://evil@127.0.0.1") << none << false;
        QTest::newRow("user and password on localhost")
            << QByteArray("http://user:pw@localhost:8080") << none << false;
        QTest::newRow("user name on [::1]") << QByteArray("http://x@[::1]") << none << false;
        QTest::newRow("user name on [::1], a port")
            << QByteArray("https://x@[::1]:3000") << none << false;
        QTest::newRow("empty user name on 127.0.0.1")
            << QByteArray("http://@127.0.0.1") << none << false;
        QTest::newRow("password alone on localhost")
            << QByteArray("http://:pw@localhost") << none << false;
        QTest::newRow("another scheme on loopback")
            << QByteArray("ftp://127.0.0.1") << none << false;
        QTest::newRow("the LAN, not set") << QByteArray("http://10.0.0.5:8080") << none << false;
        QTest::newRow("the LAN, set") << QByteArray("http://10.0.0.5:8080") << venue << true;
        QTest::newRow("set, other case") << QByteArray("HTTPS://Overlays.Example") << venue << true;
        QTest::newRow("set, other port") << QByteArray("http://10.0.0.5:8081") << venue << false;
        QTest::newRow("set, with a user name")
            << QByteArray("http://x@10.0.0.5:8080") << venue << false;
        QTest::newRow("another site, every origin set")
            << QByteArray("http://evil.example") << QStringList{"*"} << true;
    }

    void origins()
    {
        QFETCH(QByteArray, origin);
        QFETCH(QStringList, setting);
        QFETCH(bool, allowed);
        Game game;
        RVFeed feed(&game, noWins, FeedOrigins(setting));
        QVERIFY(feed.listen(QHostAddress::LocalHost, 0));

        const int fd = connectTo(feed.serverPort());
        QVERIFY(fd >= 0);
        const QByteArray header = origin.isNull() ? QByteArray() : "Origin: " + origin + "\r\n";
        const QByteArray request = handshake(header);
        QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                 ssize_t(request.size()));
        bool ended = false;
        const QByteArray head = readHead(fd, &ended);
        const QByteArray status = head.split('\r').value(0);
        if (allowed) {
            QCOMPARE(status, QByteArray("HTTP/1.1 101 Switching Protocols"));
            QTRY_COMPARE_WITH_TIMEOUT(feed.clientCount(), 1, Timeout);
        } else {
            QVERIFY2(status.startsWith("HTTP/1.1 403"), head.constData());
            // Nothing of the feed follows, and the connection ends.
            QVERIFY(waitForEnd(fd));
            QCOMPARE(feed.clientCount(), 0);
        }
        ::close(fd);
        QTRY_COMPARE_WITH_TIMEOUT(feed.connectionCount(), 0, Timeout);
    }

    // Pings whose pongs are never read, with no game running (so that the feed sends no
    // frame of its own): the client is dropped soon, and what is owed to it stays bounded.
    void pingFloodWhileIdle()
    {
        Game game;
        RVFeed feed(&game, noWins);
        QVERIFY(feed.listen(QHostAddress::LocalHost, 0));
        const int fd = connectTo(feed.serverPort());
        QVERIFY(fd >= 0);
        const QByteArray request = handshake(QByteArray());
        QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                 ssize_t(request.size()));
        bool ended = false;
        QVERIFY(readHead(fd, &ended).startsWith("HTTP/1.1 101"));
        QTRY_COMPARE_WITH_TIMEOUT(feed.clientCount(), 1, Timeout);
        const qint64 before = residentBytes();

        // Masked pings of 125 bytes each (a zero mask leaves the payload as it is), sent by a
        // thread of their own while the feed runs here; at most 256 MiB and 60 s.
        QByteArray ping("\x89\xfd\0\0\0\0", 6);
        ping.append(125, 'p');
        QByteArray burst;
        for (int k = 0; k < 512; ++k)
            burst += ping;
        constexpr qint64 Limit = 256LL * 1024 * 1024;
        std::atomic<qint64> sent{0};
        std::atomic<bool> done{false};
        std::thread flooder([&] {
            QElapsedTimer clock;
            clock.start();
            while (sent < Limit && clock.elapsed() < 60000) {
                const auto n = ::send(fd, burst.constData(), size_t(burst.size()), MSG_NOSIGNAL);
                if (n <= 0)
                    break; // the feed has given the connection up
                sent += n;
            }
            done = true;
        });
        QVERIFY(QTest::qWaitFor([&] { return done.load(); }, 90000));
        flooder.join();
        const qint64 after = residentBytes();
        ::close(fd);
        qInfo("%lld bytes of pings sent before the drop; resident %lld -> %lld KiB", sent.load(),
              before / 1024, after / 1024);

        QVERIFY2(sent < 64LL * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 bytes of pings sent").arg(sent.load())));
        QTRY_COMPARE_WITH_TIMEOUT(feed.clientCount(), 0, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(feed.connectionCount(), 0, Timeout);
#if !defined(__SANITIZE_ADDRESS__)
        // (An AddressSanitizer build keeps freed memory on purpose.)
        QVERIFY2(after - before < 32LL * 1024 * 1024,
                 qPrintable(QStringLiteral("%1 -> %2 bytes").arg(before).arg(after)));
#endif
    }

    // A feed that goes while clients are served, refused and in their handshake.
    void goesWithClientsConnected()
    {
        Game game;
        auto feed = std::make_unique<RVFeed>(&game, noWins);
        QVERIFY(feed->listen(QHostAddress::LocalHost, 0));
        const QByteArray request = handshake(QByteArray());
        std::vector<int> fds;
        // One at a time, so that the system's queue of connections not yet taken never fills;
        // the last two are refused.
        for (int k = 0; k < RVFeed::MaxClients + 2; ++k) {
            fds.push_back(connectTo(feed->serverPort()));
            QVERIFY(fds.back() >= 0);
            QCOMPARE(::send(fds.back(), request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                     ssize_t(request.size()));
            bool ended = false;
            QVERIFY(readHead(fds.back(), &ended).startsWith("HTTP/1.1 101"));
        }
        QCOMPARE(feed->clientCount(), RVFeed::MaxClients);
        fds.push_back(connectTo(feed->serverPort())); // never says a word
        QVERIFY(fds.back() >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(feed->connectionCount() > RVFeed::MaxClients, Timeout);
        feed.reset();
        for (int fd : fds)
            QVERIFY(waitForEnd(fd));
        for (int fd : fds)
            ::close(fd);
    }

    // Connections that never complete a handshake hold their places for 5 s at most; one
    // beyond the bound is closed at once, while a client already served is served on.
    void connectionsBeyondTheBound()
    {
        Game game;
        RVFeed feed(&game, noWins);
        QVERIFY(feed.listen(QHostAddress::LocalHost, 0));
        const int served = connectTo(feed.serverPort());
        const QByteArray request = handshake(QByteArray());
        QCOMPARE(::send(served, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                 ssize_t(request.size()));
        bool ended = false;
        QVERIFY(readHead(served, &ended).startsWith("HTTP/1.1 101"));
        QTRY_COMPARE_WITH_TIMEOUT(feed.clientCount(), 1, Timeout);

        std::vector<int> idle;
        // One at a time, so that the system's queue of connections not yet taken never fills.
        while (int(idle.size()) + 1 < RVFeed::MaxConnections) {
            idle.push_back(connectTo(feed.serverPort()));
            QVERIFY(idle.back() >= 0);
            QTRY_COMPARE_WITH_TIMEOUT(feed.connectionCount(), int(idle.size()) + 1, Timeout);
        }
        const int beyond = connectTo(feed.serverPort());
        QVERIFY(beyond >= 0);
        QVERIFY(waitForEnd(beyond));
        ::close(beyond);
        QCOMPARE(feed.clientCount(), 1);

        // Their time runs out; the places are free again.
        QTRY_COMPARE_WITH_TIMEOUT(feed.connectionCount(), 1, Timeout);
        for (int fd : idle)
            ::close(fd);
        const int late = connectTo(feed.serverPort());
        QCOMPARE(::send(late, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                 ssize_t(request.size()));
        QVERIFY(readHead(late, &ended).startsWith("HTTP/1.1 101"));
        QTRY_COMPARE_WITH_TIMEOUT(feed.clientCount(), 2, Timeout);
        ::close(late);
        ::close(served);
        QTRY_COMPARE_WITH_TIMEOUT(feed.connectionCount(), 0, Timeout);
    }
};

QTEST_GUILESS_MAIN(TestFeedBounds)
#include "tst_feedbounds.moc"
