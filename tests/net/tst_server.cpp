#include "game/Game.h"
#include "net/RVClient.h"
#include "net/RVServer.h"
#include "tests/net/QueryBytes.h"

#include <QDir>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#ifdef Q_OS_LINUX
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// The query server on a port of the system's choosing, with peers of the test's own.

namespace {

constexpr int Timeout = 30000;

// A peer on the GUI thread: the server accepts while the test waits for its answers.
std::unique_ptr<QTcpSocket> connectPeer(const RVServer& server)
{
    auto peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!QTest::qWaitFor([&] { return peer->state() == QAbstractSocket::ConnectedState; }, Timeout))
        return nullptr;
    return peer;
}

// Sends `request` and collects `replies` answers (16 bytes each).
QByteArray ask(QTcpSocket& peer, const QByteArray& request, int replies)
{
    peer.write(request);
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += peer.read(replies * 16 - got.size());
            return got.size() >= replies * 16;
        },
        Timeout);
    return got;
}

// Blocking form for peers on threads of their own.
QByteArray receive(QTcpSocket& peer, int size)
{
    QByteArray got;
    while (got.size() < size) {
        if (peer.bytesAvailable() == 0 && !peer.waitForReadyRead(Timeout))
            break;
        got += peer.read(size - got.size());
    }
    return got;
}

#ifdef Q_OS_LINUX
sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}
#endif

int osThreadCount()
{
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

} // namespace

class TestServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifdef Q_OS_LINUX
        // 200 peers and their 200 connections live in this one process.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur < 1024 && limit.rlim_max >= 1024) {
            limit.rlim_cur = 1024;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
#endif
    }

    void answersEachTokenWithSixteenBytes()
    {
        Game game;
        game.stage.update(16);
        game.player(0).kills[0].update(2);
        game.player(0).kills[2].update(1);
        RVServer server(&game, nullptr, 0);
        QVERIFY(server.isListening());
        auto peer = connectPeer(server);
        QVERIFY(peer);

        QCOMPARE(ask(*peer, tokens({"p1", "kills", "stage"}), 2),
                 reply("3") + QByteArray("Pokemon Stadium\0", 16));
        // Unanswered tokens leave nothing behind: the next reply is the next 16 bytes.
        QCOMPARE(ask(*peer, tokens({"P1", "p5", "stages", "", "p2", "seconds", "menu"}), 2),
                 reply("") + reply("0"));
        // The player selection outlives a send; the token cut in two is joined.
        peer->write(tokens({"p1"}) + "ki");
        peer->flush();
        QCOMPARE(ask(*peer, QByteArray("lls\0", 4), 1), reply("3"));

        peer.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }

    // An overlay on another machine may ask too: the socket is bound to no one address.
    void listensOnEveryInterface()
    {
        Game game;
        RVServer server(&game, nullptr, 0);
        QVERIFY(server.isListening());
        const quint16 port = server.serverPort();
        QVERIFY(port != 0);
        QCOMPARE(server.serverAddress(), QHostAddress(QHostAddress::Any));
#ifdef Q_OS_LINUX
        // What the system holds: the wildcard address, for IPv6 without shutting out IPv4.
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        const int descriptor = int(server.socketDescriptor());
        QCOMPARE(getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &size), 0);
        if (bound.ss_family == AF_INET6) {
            const auto& address = reinterpret_cast<const sockaddr_in6&>(bound);
            QVERIFY(IN6_IS_ADDR_UNSPECIFIED(&address.sin6_addr));
            QCOMPARE(ntohs(address.sin6_port), port);
            int v6Only = 1;
            socklen_t optionSize = sizeof v6Only;
            QCOMPARE(getsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, &optionSize), 0);
            QCOMPARE(v6Only, 0);
        } else {
            QCOMPARE(int(bound.ss_family), AF_INET);
            const auto& address = reinterpret_cast<const sockaddr_in&>(bound);
            QCOMPARE(ntohl(address.sin_addr.s_addr), quint32(INADDR_ANY));
            QCOMPARE(ntohs(address.sin_port), port);
        }
#endif
    }

    void idComesFromTheClient()
    {
        QTcpServer service;
        QVERIFY(service.listen(QHostAddress::LocalHost));
        RVClient client(QStringLiteral("127.0.0.1"), service.serverPort(),
                        QStringLiteral("http://localhost:4666/series/"));
        QSignalSpy links(&client, &RVClient::signalId);
        QVERIFY(QTest::qWaitFor([&] { return service.hasPendingConnections(); }, Timeout));
        std::unique_ptr<QTcpSocket> link(service.nextPendingConnection());

        Game game;
        RVServer server(&game, &client, 0);
        auto peer = connectPeer(server);
        QVERIFY(peer);
        QCOMPARE(ask(*peer, tokens({"id"}), 1), reply(""));

        link->write("id\nab12\n");
        QVERIFY(links.wait(Timeout));
        QCOMPARE(ask(*peer, tokens({"id"}), 1), reply("ab12"));
        link->write("id\n0123456789abcdefghij\n");
        QVERIFY(links.wait(Timeout));
        QCOMPARE(ask(*peer, tokens({"id"}), 1), QByteArray("0123456789abcdef"));

        peer.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }

    // 200 peers at once: the first 64 each get a thread of their own and are answered
    // independently; the others are closed without an answer.
    void twoHundredPeersAtOnce()
    {
        Game game;
        for (int i = 0; i < 4; ++i)
            game.player(i).rolls = 10 + i;
        RVServer server(&game, nullptr, 0);
        QVERIFY(server.isListening());
        {
            auto warmUp = connectPeer(server); // lets Qt start whatever helpers it keeps
            QVERIFY(warmUp);
            QCOMPARE(ask(*warmUp, tokens({"p1", "rolls"}), 1), reply("10"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
        const int baseline = osThreadCount();
        const quint16 port = server.serverPort();

        constexpr int Workers = 8;
        constexpr int PerWorker = 25;
        constexpr int Peers = Workers * PerWorker;
        std::atomic<int> connected{0};
        std::atomic<int> answered{0};
        std::atomic<int> closed{0};
        std::atomic<int> wrong{0};
        QSemaphore go;
        std::vector<std::thread> workers;
        for (int w = 0; w < Workers; ++w) {
            workers.emplace_back([&, w] {
                std::vector<std::unique_ptr<QTcpSocket>> peers;
                for (int k = 0; k < PerWorker; ++k) {
                    auto peer = std::make_unique<QTcpSocket>();
                    peer->connectToHost(QHostAddress::LocalHost, port);
                    if (peer->waitForConnected(Timeout))
                        ++connected;
                    // Each connection selects its own player now and names the figure later.
                    peer->write(QByteArray("p") + char('1' + (w * PerWorker + k) % 4) + '\0');
                    peer->flush();
                    peers.push_back(std::move(peer));
                }
                if (!go.tryAcquire(1, 2 * Timeout))
                    return;
                for (auto& peer : peers) {
                    peer->write(tokens({"rolls"}));
                    peer->flush();
                }
                for (int k = 0; k < PerWorker; ++k) {
                    const int rolls = 10 + (w * PerWorker + k) % 4;
                    const QByteArray got = receive(*peers[k], 16);
                    if (got == reply(QByteArray::number(rolls)))
                        ++answered;
                    else if (got.isEmpty() && peers[k]->state() != QAbstractSocket::ConnectedState)
                        ++closed;
                    else
                        ++wrong;
                }
            });
        }

        // As many as the bound allows are open together, each with a thread of its own.
        QTRY_COMPARE_WITH_TIMEOUT(connected.load(), Peers, 2 * Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), RVServer::MaxConnections, 2 * Timeout);
        go.release(Workers);
        QTRY_COMPARE_WITH_TIMEOUT(answered.load() + closed.load() + wrong.load(), Peers,
                                  4 * Timeout);
        for (auto& worker : workers)
            worker.join();
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(answered.load(), RVServer::MaxConnections);
        QCOMPARE(closed.load(), Peers - RVServer::MaxConnections);

        // Once the peers have gone, no thread object and no thread is left.
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(osThreadCount(), baseline, Timeout);
    }

    void vanishingPeersDisturbNoOne()
    {
        Game game;
        game.player(0).kills[1].update(3);
        RVServer server(&game, nullptr, 0);
        auto steady = connectPeer(server);
        QVERIFY(steady);

        // Peers that flood, then reset the connection with their replies unread or cut off
        // in the middle of a token.
        QByteArray burst;
        for (int i = 0; i < 20000; ++i)
            burst += tokens({"p1", "kills"});
        for (int round = 0; round < 10; ++round) {
            auto vanishing = connectPeer(server);
            QVERIFY(vanishing);
            vanishing->write(round % 2 ? burst : QByteArray("p1\0kil", 6));
            vanishing->flush();
            QCOMPARE(ask(*steady, tokens({"p1", "kills"}), 1), reply("3"));
            vanishing->abort();
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 1, Timeout);
        QCOMPARE(ask(*steady, tokens({"p1", "kills"}), 1), reply("3"));

        steady.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }

    void binaryGarbageIsSurvived()
    {
        Game game;
        game.menu.update(119);
        game.stage.update(28);
        RVServer server(&game, nullptr, 0);
        auto garbled = connectPeer(server);
        auto other = connectPeer(server);
        QVERIFY(garbled && other);

        QByteArray garbage(256 * 1024, '\0');
        QRandomGenerator random(7);
        for (char& byte : garbage)
            byte = char(random.bounded(256));
        garbage.append(QByteArray(300, '\x7f')); // and a token far too long
        garbled->write(garbage);
        QCOMPARE(ask(*other, tokens({"stage"}), 1), reply("Dream Land"));

        // Garbage may leave a token open or a player selected: a NUL and a throw-away token
        // end both, and the connection answers as before.
        garbled->write(QByteArray(1, '\0') + tokens({"zz", "menu"}));
        QByteArray got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                got += garbled->readAll();
                return got.size() % 16 == 0 && got.endsWith(reply("119"));
            },
            Timeout));
        QCOMPARE(ask(*garbled, tokens({"stage"}), 1), reply("Dream Land"));
        QCOMPARE(ask(*other, tokens({"menu"}), 1), reply("119"));

        garbled.reset();
        other.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }

#ifdef Q_OS_LINUX
    void floodWaitsForItsReaderAndLosesNothing()
    {
        Game game;
        game.player(1).stocks.update(4);
        RVServer server(&game, nullptr, 0);
        const quint16 port = server.serverPort();
        auto other = connectPeer(server);
        QVERIFY(other);

        // 40 MB of requests, far more than the system's socket buffers hold both ways. The
        // flooder is a plain socket so that nothing on its side reads behind its back.
        constexpr int Queries = 4000000;
        QSemaphore flooding;
        QSemaphore readNow;
        std::atomic<qint64> heldBack{-1};
        std::atomic<int> good{-1};
        std::thread flooder([&] {
            QByteArray flood;
            flood.reserve(Queries * 10);
            for (int i = 0; i < Queries; ++i)
                flood.append("p2\0stocks\0", 10);
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const int small = 4096;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            const sockaddr_in address = loopback(port);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::close(fd);
                flooding.release();
                return;
            }
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

            // Take no replies for now: the server must stop reading rather than pile them up.
            qint64 sent = 0;
            pollfd waiting{fd, POLLOUT, 0};
            while (sent < flood.size() && ::poll(&waiting, 1, 3000) > 0) {
                const auto n = ::send(fd, flood.constData() + sent, flood.size() - sent, 0);
                if (n > 0)
                    sent += n;
            }
            heldBack = flood.size() - sent;
            flooding.release();

            readNow.tryAcquire(1, 2 * Timeout);
            const QByteArray four = reply("4");
            char replies[65536];
            int pending = 0; // bytes of a reply not yet complete
            int matches = 0;
            bool wrong = false;
            while (matches < Queries && !wrong) {
                waiting.events = POLLIN | (sent < flood.size() ? POLLOUT : 0);
                if (::poll(&waiting, 1, Timeout) <= 0)
                    break;
                if (waiting.revents & POLLOUT) {
                    const auto n = ::send(fd, flood.constData() + sent, flood.size() - sent, 0);
                    if (n > 0)
                        sent += n;
                }
                if (waiting.revents & POLLIN) {
                    const auto n = ::recv(fd, replies + pending, sizeof replies - pending, 0);
                    if (n <= 0)
                        break;
                    const int total = pending + int(n);
                    int at = 0;
                    for (; at + 16 <= total && !wrong; at += 16, ++matches)
                        wrong = std::memcmp(replies + at, four.constData(), 16) != 0;
                    pending = total - at;
                    std::memmove(replies, replies + at, pending);
                }
            }
            ::close(fd);
            good = matches;
        });

        // Waits with the event loop running, so that the server can accept the flooder.
        QVERIFY(QTest::qWaitFor([&] { return flooding.tryAcquire(); }, 4 * Timeout));
        QVERIFY2(heldBack.load() > 20 * 1000 * 1000,
                 qPrintable(QString("only %1 bytes held back").arg(heldBack.load())));
        for (int i = 0; i < 20; ++i)
            QCOMPARE(ask(*other, tokens({"p2", "stocks"}), 1), reply("4"));
        readNow.release();
        QTRY_VERIFY_WITH_TIMEOUT(good.load() >= 0, 4 * Timeout);
        flooder.join();
        QCOMPARE(good.load(), Queries);

        other.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }
#endif

#ifdef Q_OS_LINUX
    // A newcomer beyond the bound is closed before any answer, and nothing else changes: the
    // peers already served are answered, and once the load has gone a newcomer is served.
    void connectionsBeyondTheBound_data()
    {
        QTest::addColumn<int>("held");
        QTest::addColumn<bool>("shortOfDescriptors");
        QTest::addColumn<bool>("served");
        QTest::newRow("64th connection served") << RVServer::MaxConnections - 1 << false << true;
        QTest::newRow("65th connection refused") << RVServer::MaxConnections << false << false;
        QTest::newRow("no descriptor left for its thread") << 4 << true << false;
    }

    void connectionsBeyondTheBound()
    {
        QFETCH(int, held);
        QFETCH(bool, shortOfDescriptors);
        QFETCH(bool, served);
        Game game;
        game.menu.update(77);
        RVServer server(&game, nullptr, 0);
        std::vector<std::unique_ptr<QTcpSocket>> peers;
        for (int k = 0; k < held; ++k) {
            peers.push_back(connectPeer(server));
            QVERIFY(peers.back());
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), held, Timeout);

        // Leave two descriptors: the newcomer's own and the one the server accepts it on.
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        std::vector<int> fillers;
        if (shortOfDescriptors) {
            int highest = 0;
            for (const QString& name :
                 QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot))
                highest = std::max(highest, name.toInt());
            rlimit low = saved;
            low.rlim_cur = highest + 64;
            QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
            for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
                fillers.push_back(fd);
            for (int k = 0; k < 2; ++k) {
                ::close(fillers.back());
                fillers.pop_back();
            }
        }
        const int newcomer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = loopback(server.serverPort());
        const bool connected =
            newcomer >= 0 &&
            ::connect(newcomer, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const bool asked = connected && ::send(newcomer, "menu\0", 5, MSG_NOSIGNAL) == 5;
        QByteArray got;
        bool ended = false;
        (void)QTest::qWaitFor(
            [&] {
                char buffer[16];
                const auto n = ::recv(newcomer, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    got.append(buffer, int(n));
                ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
                return ended || got.size() >= 16;
            },
            Timeout);
        for (int fd : fillers)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
        ::close(newcomer);
        QVERIFY(connected && asked);
        if (served) {
            QCOMPARE(got, reply("77"));
        } else {
            QVERIFY2(ended && got.isEmpty(),
                     qPrintable(QStringLiteral("the newcomer got \"%1\" and %2")
                                    .arg(QString::fromLatin1(got.toHex()))
                                    .arg(ended ? "the end" : "no end")));
        }

        for (auto& peer : peers)
            QCOMPARE(ask(*peer, tokens({"menu"}), 1), reply("77"));
        if (!peers.empty()) {
            peers.pop_back();
            QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), held - 1, Timeout);
        }
        auto next = connectPeer(server);
        QVERIFY(next);
        QCOMPARE(ask(*next, tokens({"menu"}), 1), reply("77"));

        next.reset();
        peers.clear();
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }

    // A burst of connections while the process is short of descriptors, all waiting before
    // the server takes the first. A connection's thread takes its own descriptor only once it
    // runs, after the server has gone on to the next connection, so the headroom asked of each
    // must keep room for the threads still starting. However the burst is split, the process
    // keeps the descriptors the rest of the program needs once every thread has its own, the
    // excess is closed before any answer, and the server goes on serving.
    void burstWhileShortOfDescriptors_data()
    {
        QTest::addColumn<int>("free"); // descriptors free when the burst arrives
        QTest::addColumn<int>("burst");
        QTest::addColumn<int>("room"); // connections served
        // Each connection served takes two: its socket and its thread's.
        const int spare = RVServer::SpareDescriptors;
        QTest::newRow("room for ten") << spare + 20 << 24 << 10;
        QTest::newRow("room for ten and one over") << spare + 21 << 24 << 10;
        QTest::newRow("room for one") << spare + 2 << 8 << 1;
        QTest::newRow("room for none") << spare + 1 << 8 << 0;
    }

    void burstWhileShortOfDescriptors()
    {
        QFETCH(int, free);
        QFETCH(int, burst);
        QFETCH(int, room);
        Game game;
        game.menu.update(61);
        RVServer server(&game, nullptr, 0, QHostAddress::LocalHost);
        QVERIFY(server.isListening());
        {
            auto warmUp = connectPeer(server); // lets Qt open whatever it keeps open
            QVERIFY(warmUp);
            QCOMPARE(ask(*warmUp, tokens({"menu"}), 1), reply("61"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);

        std::vector<int> peers;
        for (int k = 0; k < burst; ++k) {
            peers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            QVERIFY(peers.back() >= 0);
        }
        std::vector<int> fillers;
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        cpu_set_t processors;
        CPU_ZERO(&processors);
        QCOMPARE(sched_getaffinity(0, sizeof processors, &processors), 0);
        bool ahead = false;
        const auto restore = qScopeGuard([&] {
            for (int fd : fillers)
                ::close(fd);
            setrlimit(RLIMIT_NOFILE, &saved);
            if (ahead) {
                const sched_param usual{};
                sched_setscheduler(0, SCHED_OTHER, &usual);
            }
            sched_setaffinity(0, sizeof processors, &processors);
            for (int fd : peers)
                ::close(fd);
        });

        // One processor for this thread and the threads it starts, so that they wait for it
        // (always for it where the system lets it rank itself ahead of them, below): the
        // server goes through the whole burst before any of its new threads runs.
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &processors)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        QCOMPARE(sched_setaffinity(0, sizeof one, &one), 0);

        // Exactly `free` descriptors left: the limit just above what is open, the rest taken.
        int highest = 0;
        for (const QString& name :
             QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot))
            highest = std::max(highest, name.toInt());
        rlimit low = saved;
        low.rlim_cur = rlim_t(highest + 1 + free);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) >= 0;)
            fillers.push_back(fd);
        for (int k = 0; k < free; ++k) {
            ::close(fillers.back());
            fillers.pop_back();
        }

        // The whole burst waits in the listening socket's queue, each peer with its question,
        // before the server takes the first.
        const sockaddr_in address = loopback(server.serverPort());
        for (int peer : peers) {
            QCOMPARE(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                     0);
            QCOMPARE(::send(peer, "menu\0", 5, MSG_NOSIGNAL), ssize_t(5));
        }
        // Real-time for one round of the event loop, which takes the whole burst; the threads
        // it starts do not inherit it.
        sched_param first{};
        first.sched_priority = 1;
        ahead = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &first) == 0;
        QCoreApplication::processEvents();
        if (ahead) {
            const sched_param usual{};
            QCOMPARE(sched_setscheduler(0, SCHED_OTHER, &usual), 0);
            ahead = false;
        }
        std::vector<QByteArray> got(peers.size());
        std::vector<bool> ended(peers.size(), false);
        const auto settled = [&] {
            bool all = true;
            for (std::size_t k = 0; k < peers.size(); ++k) {
                char buffer[16];
                const auto n = ::recv(peers[k], buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    got[k].append(buffer, int(n));
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                    ended[k] = true;
                all = all && (ended[k] || got[k].size() >= 16);
            }
            return all;
        };
        QVERIFY(QTest::qWaitFor(settled, Timeout));

        // Each peer is either answered or closed before any answer.
        int served = 0;
        for (std::size_t k = 0; k < peers.size(); ++k) {
            if (got[k].isEmpty()) {
                QVERIFY(ended[k]);
            } else {
                QCOMPARE(got[k], reply("61"));
                ++served;
            }
        }
        // Every thread served has its descriptor by now: the rest of the program still finds
        // its share, a file and a socket among them.
        std::vector<int> share;
        share.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        share.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        while (int(share.size()) < RVServer::SpareDescriptors)
            share.push_back(::fcntl(0, F_DUPFD_CLOEXEC, 0));
        const int opened =
            int(std::count_if(share.begin(), share.end(), [](int fd) { return fd >= 0; }));
        for (int fd : share) {
            if (fd >= 0)
                ::close(fd);
        }
        QVERIFY2(opened == RVServer::SpareDescriptors,
                 qPrintable(QStringLiteral("%1 served, then only %2 descriptors could be opened")
                                .arg(served)
                                .arg(opened)));
        QCOMPARE(served, room);
        QCOMPARE(server.threadCount(), served);

        // Once the burst has gone the server serves again, still short of descriptors.
        for (int peer : peers)
            ::close(peer);
        peers.clear();
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
        auto next = connectPeer(server);
        QVERIFY(next);
        QCOMPARE(ask(*next, tokens({"menu"}), 1), reply("61"));
        next.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }

    // The setting that keeps the server to one address, loopback say.
    void listensOnTheAddressGiven()
    {
        Game game;
        game.menu.update(5);
        RVServer server(&game, nullptr, 0, QHostAddress::LocalHost);
        QVERIFY(server.isListening());
        QCOMPARE(server.serverAddress(), QHostAddress(QHostAddress::LocalHost));
        auto peer = connectPeer(server);
        QVERIFY(peer);
        QCOMPARE(ask(*peer, tokens({"menu"}), 1), reply("5"));
    }
#endif

    void silentPeerIsDroppedAfterThirtySeconds()
    {
        Game game;
        RVServer server(&game, nullptr, 0);
        auto silent = connectPeer(server);
        QVERIFY(silent);
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 1, Timeout);

        QVERIFY(QTest::qWaitFor(
            [&] { return silent->state() == QAbstractSocket::UnconnectedState; }, 3 * Timeout));
        QVERIFY2(clock.elapsed() >= 29000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }

    void takenPortLeavesTheProgramQuiet()
    {
        QTcpServer owner;
        QVERIFY(owner.listen(QHostAddress::Any));

        static QStringList messages;
        messages.clear();
        const auto previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
        {
            Game game;
            RVServer server(&game, nullptr, owner.serverPort());
            QVERIFY(!server.isListening());
            QCoreApplication::processEvents();
        }
        qInstallMessageHandler(previous);
        QCOMPARE(messages, QStringList());

        // The port's owner keeps it.
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, owner.serverPort());
        QVERIFY(QTest::qWaitFor([&] { return owner.hasPendingConnections(); }, Timeout));
    }

#ifdef Q_OS_LINUX
    void acceptingResumesAfterRunningOutOfDescriptors()
    {
        Game game;
        game.menu.update(42);
        RVServer server(&game, nullptr, 0);
        QSignalSpy acceptErrors(&server, &QTcpServer::acceptError);
        const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
        QVERIFY(peer >= 0);

        // Lower the descriptor limit just above what is open and use up the rest.
        int highest = 0;
        for (const QString& name :
             QDir("/proc/self/fd").entryList(QDir::System | QDir::NoDotAndDotDot))
            highest = std::max(highest, name.toInt());
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        low.rlim_cur = highest + 8;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> fillers;
        for (int fd; (fd = ::dup(peer)) >= 0;)
            fillers.push_back(fd);

        const sockaddr_in address = loopback(server.serverPort());
        const bool connected =
            ::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const bool refused = acceptErrors.wait(Timeout);

        for (int fd : fillers)
            ::close(fd);
        setrlimit(RLIMIT_NOFILE, &saved);
        QVERIFY(connected);
        QVERIFY(refused);

        // The server accepts again by itself and answers the peer that had to wait.
        QCOMPARE(::send(peer, "menu\0", 5, 0), 5);
        QByteArray got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                char buffer[16];
                const auto n = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0)
                    got.append(buffer, int(n));
                return got.size() >= 16;
            },
            Timeout));
        QCOMPARE(got, reply("42"));
        ::close(peer);
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }
#endif
};

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
