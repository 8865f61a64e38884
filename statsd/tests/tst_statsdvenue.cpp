#include "net/RVClient.h"
#include "statsd/intake/StatsService.h"
#include "statsd/tests/PostgresCluster.h"
#include "statsd/tests/ServiceProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <algorithm>
#include <limits>
#include <memory>

namespace {

// A setup's figures on a fixed beat: every 100 ms player 1's damage and the game's seconds
// both go up by one, so that each plot sample the service stores names the beat that sent
// it. Each beat notes when it went out and whether the client was connected then: what a
// client hands over while it has no connection is dropped by the client itself, and is not
// the service's to lose.
class Beat : public QObject
{
public:
    static constexpr int Interval = 100; // ms

    explicit Beat(RVClient& client) : client(client)
    {
        clock.start();
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this] {
            const qint64 second = sent.size() + 1;
            sent.append({clock.elapsed(), !this->client.isOffline()});
            this->client.sendValue(1, "damage", double(second));
            this->client.sendGameNumber("seconds", second);
        });
        timer.start(Interval);
    }

    void stop() { timer.stop(); }
    qint64 last() const { return sent.size(); }
    qint64 now() const { return clock.elapsed(); }

    // The longest stretch of time, in ms, whose beats went out on a connection and are not
    // among the stored seconds: from the first missing beat's sending to the last one's,
    // plus the beat that the last one stands for.
    qint64 longestLoss(const QSet<qint64>& stored) const
    {
        qint64 longest = 0;
        for (int i = 0; i < sent.size(); ++i) {
            if (!sent[i].connected || stored.contains(i + 1))
                continue;
            int end = i;
            while (end + 1 < sent.size() && sent[end + 1].connected && !stored.contains(end + 2))
                ++end;
            longest = qMax(longest, sent[end].at - sent[i].at + Interval);
            i = end;
        }
        return longest;
    }

    // How long the client was without a connection, in ms, for the test's log.
    qint64 offline() const
    {
        qint64 total = 0;
        for (int i = 0; i + 1 < sent.size(); ++i) {
            if (!sent[i].connected)
                total += sent[i + 1].at - sent[i].at;
        }
        return total;
    }

private:
    struct Sent
    {
        qint64 at;
        bool connected;
    };
    RVClient& client;
    QElapsedTimer clock;
    QTimer timer;
    QVector<Sent> sent; // beat k (seconds = k) at index k - 1
};

// HAProxy as docs/service.md ships its configuration for a venue (with `balance first` for
// the setups, so that the test knows they start on the first service), on loopback.
QString venueConfig(quint16 tcpPort, quint16 httpPort, const QVector<ServiceProcess*>& services)
{
    // Each address holds as many connections as one service alone would allow it.
    const QString perSource = QStringLiteral("  stick-table type ip size 100k expire 30s store"
                                             " conn_cur\n  tcp-request connection track-sc0 src\n"
                                             "  tcp-request connection reject if"
                                             " { sc0_conn_cur gt %1 }\n");
    const QString server =
        QStringLiteral("  server s%1 127.0.0.1:%2 check inter 500 fall 2 rise 2\n");
    QString config = QStringLiteral("global\n  maxconn 4000\n"
                                    "defaults\n  timeout connect 2s\n  timeout client 1h\n"
                                    "  timeout server 1h\n  retries 2\n  option redispatch\n"
                                    "frontend setups\n  mode tcp\n  bind 127.0.0.1:%1\n")
                         .arg(tcpPort) +
                     perSource.arg(8) +
                     QStringLiteral("  default_backend statsd-setups\n"
                                    "backend statsd-setups\n  mode tcp\n  balance first\n");
    for (int i = 0; i < services.size(); ++i)
        config += server.arg(i + 1).arg(services[i]->tcpPort);
    config += QStringLiteral("frontend pages\n  mode http\n  option http-no-delay\n"
                             "  bind 127.0.0.1:%1\n")
                  .arg(httpPort) +
              perSource.arg(16) +
              QStringLiteral("  default_backend statsd-pages\n"
                             "backend statsd-pages\n  mode http\n  option http-no-delay\n"
                             "  balance roundrobin\n"
                             "  option httpchk GET /api/metrics\n"
                             "  http-check expect status 200\n");
    for (int i = 0; i < services.size(); ++i)
        config += server.arg(i + 1).arg(services[i]->httpPort);
    return config;
}

// HAProxy from Debian's package on a configuration, ended with the test.
class Balancer
{
public:
    ~Balancer()
    {
        process.kill();
        process.waitForFinished(15000);
    }

    bool start(const QString& path, const QString& config)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(config.toLatin1()) < 0)
            return false;
        file.close();
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStandardPaths::findExecutable("haproxy", {"/usr/sbin", "/usr/bin"}),
                      {"-db", "-f", path});
        return process.waitForStarted(15000);
    }

private:
    QProcess process;
};

} // namespace

// Two services on one throwaway PostgreSQL behind HAProxy (TCP for the setups' port, HTTP
// with health checks for the pages), as a venue runs them. The setup is the program's own
// client and reaches the services only through the balancer, as do the requests. Each row
// takes the first service, A, down in one way. After it the setup's series goes on (same
// id) with its names, at most half a second of its figures is lost, a known series is never
// answered 404 or left off the list, and a second setup that cannot reach A any more (it
// does not reconnect) stops being live within 10 s when A is gone, and is live past the live
// window while A lives. Figures lost are the setup's beats (above) that went out on a
// connection and are missing from the plot samples stored in the end, counted as time. A
// change fed through A reaches a page streaming from B within a second of its commit, before
// the fault and, where A lives on, after it. HAProxy has, besides the shipped configuration,
// one HTTP frontend for each service alone: the commit is read from A's, the stream from B's.
class TestStatsdVenue : public QObject
{
    Q_OBJECT

    static constexpr int Timeout = 30000;
    static constexpr qint64 LiveWindow = 10000; // ms
    static constexpr qint64 MaxLoss = 500;      // ms
    static constexpr qint64 MaxStreamDelay = 1000;
    static constexpr qint64 Never = std::numeric_limits<qint64>::max();

    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    // How long after its commit a name fed through A reaches a stream of the series from
    // B, in ms; the commit is when A's own read first shows the name (polled, so a stream may
    // be quicker: a negative delay). Never when it never did.
    static qint64 streamDelay(ServiceProcess& pagesA, quint16 pagesB, RVClient& client,
                              const QString& id, const QByteArray& name)
    {
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> stream(manager.get(QNetworkRequest(
            QUrl(QStringLiteral("http://127.0.0.1:%1/api/series/%2/events").arg(pagesB).arg(id)))));
        QByteArray received;
        QElapsedTimer clock;
        clock.start();
        qint64 arrived = -1;
        const QByteArray quoted = '"' + name + '"';
        QObject::connect(stream.get(), &QNetworkReply::readyRead, [&] {
            received += stream->readAll();
            if (arrived < 0 && received.contains(quoted))
                arrived = clock.elapsed();
        });
        if (!QTest::qWaitFor([&] { return received.contains("data:"); }, Timeout))
            return -1;
        client.sendName(4, name.constData());
        qint64 committed = -1;
        const bool both = QTest::qWaitFor(
            [&] {
                if (committed < 0 && pagesA.get("/api/series/" + id).body.contains(quoted))
                    committed = clock.elapsed();
                return committed >= 0 && arrived >= 0;
            },
            Timeout);
        stream->abort();
        return both ? arrived - committed : Never;
    }

    // The statuses of `paths`, asked all at once from the pages on `port`: as many reads side
    // by side as the service has reading threads, and more.
    static QList<int> statusesAtOnce(quint16 port, const QStringList& paths)
    {
        QNetworkAccessManager manager;
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        for (const QString& path : paths)
            replies.emplace_back(manager.get(QNetworkRequest(
                QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)))));
        (void)QTest::qWaitFor(
            [&] {
                return std::all_of(replies.begin(), replies.end(),
                                   [](const auto& reply) { return reply->isFinished(); });
            },
            Timeout);
        QList<int> statuses;
        for (const auto& reply : replies)
            statuses << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return statuses;
    }

    static bool isLive(ServiceProcess& pages, const QString& id)
    {
        return pages.get("/api/series/" + id).json()["live"].toBool();
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("haproxy", {"/usr/sbin", "/usr/bin"}).isEmpty())
            QSKIP("haproxy is not installed (scripts/setup installs it)");
    }

    void failover_data()
    {
        QTest::addColumn<QString>("fault");
        // A is gone: the setup that cannot reach it must stop being live.
        QTest::addColumn<bool>("aGone");
        // The setup pressed Reset before the fault: it goes on with the new series.
        QTest::addColumn<bool>("resetFirst");
        // Killed right after its heartbeat: the latest a killed service's series may stop
        // being live. Killed right before its next write: the most it may lose.
        QTest::newRow("SIGKILL of A after its heartbeat") << "kill" << true << false;
        QTest::newRow("SIGKILL of A before its write") << "kill-unwritten" << true << false;
        QTest::newRow("SIGTERM of A") << "term" << true << false;
        QTest::newRow("PostgreSQL restart") << "restart" << false << false;
        // Pages read at once after the restart, on every reading connection of both services.
        QTest::newRow("PostgreSQL restart, read at once") << "restart-read" << false << false;
        QTest::newRow("A's database connections terminated") << "terminate" << false << false;
        QTest::newRow("SIGKILL of A after a Reset") << "kill" << true << true;
    }

    void failover()
    {
        QFETCH(QString, fault);
        QFETCH(bool, aGone);
        QFETCH(bool, resetFirst);
        PostgresCluster postgres;
        if (!postgres.start())
            QSKIP(qPrintable("PostgreSQL cannot run here: " + postgres.why()));
        const QString db = postgres.createDatabase("venue");
        QVERIFY(!db.isEmpty());
        const QStringList open{"--connections-per-peer",      "1000",
                               "--http-connections-per-peer", "1000",
                               "--streams-per-peer",          "1000"};
        ServiceProcess a, b;
        QVERIFY(a.start(db + "?application_name=statsd-a", open));
        QVERIFY(b.start(db + "?application_name=statsd-b", open));

        // The shipped configuration, plus one HTTP frontend for each service alone: the
        // test asks A for its commits and streams from B through them, never directly.
        QTemporaryDir folder;
        const quint16 tcpPort = freePort(), httpPort = freePort(), onlyA = freePort(),
                      onlyB = freePort();
        const QString pinned =
            QStringLiteral("frontend pages-%1\n  mode http\n  option http-no-delay\n"
                           "  bind 127.0.0.1:%2\n  default_backend only-%1\n"
                           "backend only-%1\n  mode http\n  option http-no-delay\n"
                           "  server %1 127.0.0.1:%3\n");
        Balancer balancer;
        QVERIFY(balancer.start(folder.filePath("haproxy.cfg"),
                               venueConfig(tcpPort, httpPort, {&a, &b}) +
                                   pinned.arg("a").arg(onlyA).arg(a.httpPort) +
                                   pinned.arg("b").arg(onlyB).arg(b.httpPort)));
        ServiceProcess front, pagesA; // the balancer's pages, asked as a browser would
        front.httpPort = httpPort;
        pagesA.httpPort = onlyA;
        QTRY_COMPARE_WITH_TIMEOUT(front.get("/api/series").status, 200, Timeout);
        QTRY_COMPARE_WITH_TIMEOUT(pagesA.get("/api/metrics").status, 200, Timeout);

        RVClient client(QStringLiteral("127.0.0.1"), tcpPort,
                        QStringLiteral("http://pages.test/series/"));
        QTRY_VERIFY_WITH_TIMEOUT(!client.currentId().isEmpty(), Timeout);
        QString id = QString::fromLatin1(client.currentId());
        client.sendName(1, "Ann");
        client.sendName(2, "Bo");
        client.sendGameText("stage", "Battlefield");
        Beat beat(client);
        QVERIFY(
            !front
                 .waitForSeries(
                     id, [](const QJsonObject& s) { return s["names"].toArray().at(1) == "Bo"; })
                 .isEmpty());

        // A Reset: the games so far stay a finished series, the setup goes on with a new one.
        QString finished;
        if (resetFirst) {
            QVERIFY(!front
                         .waitForSeries(id,
                                        [](const QJsonObject& s) {
                                            return !s["plot"]["seconds"].toArray().isEmpty();
                                        })
                         .isEmpty());
            client.sendReset();
            QTRY_VERIFY_WITH_TIMEOUT(QString::fromLatin1(client.currentId()) != id, Timeout);
            finished = id;
            id = QString::fromLatin1(client.currentId());
            const QJsonObject ended = front.waitForSeries(
                finished, [](const QJsonObject& s) { return !s["live"].toBool(); });
            QCOMPARE(ended["continuedBy"].toString(), id);
            QCOMPARE(ended["names"].toArray().at(1).toString(), QString("Bo"));
            QVERIFY(!front
                         .waitForSeries(id,
                                        [](const QJsonObject& s) {
                                            return s["names"].toArray().at(1) == "Bo" &&
                                                   !s["plot"]["seconds"].toArray().isEmpty();
                                        })
                         .isEmpty());
        }

        // A second setup, a bare client that never reconnects: once A is gone nothing
        // reaches its series any more.
        QTcpSocket bystander;
        ServiceProcess setups;
        setups.tcpPort = tcpPort;
        const QString other = setups.connectClient(bystander);
        QVERIFY(!other.isEmpty());
        bystander.write("name\np1\nAbe\n");
        QVERIFY(front
                    .waitForSeries(other,
                                   [](const QJsonObject& s) {
                                       return s["names"].toArray().at(0) == "Abe" &&
                                              s["live"].toBool();
                                   })["live"]
                    .toBool());
        // Both setups are on A.
        QCOMPARE(pagesA.get("/api/metrics").json()["connections"].toInt(), 2);

        // The bystander's player, once a game of it ends, has a page through the balancer,
        // whichever service answers.
        bystander.write("update\np1\nstocks\n4.000000\nupdate\np2\nstocks\n4.000000\n"
                        "update\nnull\nseconds\n30\nupdate\np2\nstocks\n0.000000\nnewRound\n");
        QTRY_COMPARE_WITH_TIMEOUT(
            front.get("/api/players/abe").json()["totals"].toObject()["wins"].toInt(), 1, Timeout);
        const ServiceProcess::Reply playerPage = front.get("/players/ABE");
        QCOMPARE(playerPage.status, 200);
        QVERIFY(playerPage.body.contains("/static/players.js"));

        qint64 announced = 0; // the slowest (at least 0), when every service listens
        for (const QByteArray name : {"Dee", "Di"}) {
            const qint64 delay = streamDelay(pagesA, onlyB, client, id, name);
            qInfo("a change through A on B's stream %lld ms after its commit", delay);
            QVERIFY2(delay < MaxStreamDelay, qPrintable(QString::number(delay)));
            announced = qMax(announced, delay);
        }

        // A killed service's series must stop being live within 10 s of the kill whenever
        // it comes: the kill comes right after A's heartbeat, the hardest moment.
        if (fault == "kill") {
            const QString heard = "SELECT alive_ms FROM series WHERE id = '" + other + "'";
            const QString before = postgres.value("venue", heard);
            QVERIFY(!before.isEmpty());
            QVERIFY(
                QTest::qWaitFor([&] { return postgres.value("venue", heard) != before; }, Timeout));
        }
        if (fault == "kill-unwritten") {
            // A write shows in A's own answer at once; the kill comes just before the next.
            const auto lastSecond = [&] {
                return pagesA.get("/api/series/" + id)
                    .json()["plot"]
                    .toObject()["seconds"]
                    .toArray()
                    .last()
                    .toDouble();
            };
            const double before = lastSecond();
            QVERIFY(QTest::qWaitFor([&] { return lastSecond() != before; }, Timeout));
            QTest::qWait(StatsService::SaveIntervalMs - 20);
        }
        QElapsedTimer sinceFault;
        sinceFault.start();
        if (fault.startsWith("kill")) {
            a.kill();
        } else if (fault == "term") {
            QVERIFY(a.stop());
        } else if (fault.startsWith("restart")) {
            QVERIFY(postgres.pause());
            QTest::qWait(2000);
            QVERIFY(postgres.resume());
            if (fault == "restart-read") {
                // No page read while the database was away: each reading connection finds
                // out with its next read, which must still be answered.
                QStringList paths{"/api/series/" + id, "/api/series"};
                for (int i = 0; i < 10; ++i)
                    paths << QStringLiteral("/api/series/missing%1").arg(i);
                for (const quint16 port : {onlyA, onlyB}) {
                    const QList<int> statuses = statusesAtOnce(port, paths);
                    QList<int> expected{200, 200};
                    while (expected.size() < paths.size())
                        expected << 404;
                    QCOMPARE(statuses, expected);
                }
            }
        } else {
            QVERIFY(postgres.sql("venue", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                          " WHERE application_name = 'statsd-a'"));
        }

        // Meanwhile and after: a known series is never missing, the list never empty. The
        // watch goes on until the setup's series goes on and the bystander's liveness is
        // settled: not live once A is gone, live all along while A lives.
        int missing = 0, emptyLists = 0, bystanderDown = 0;
        qint64 bystanderQuiet = -1;
        bool goesOn = false;
        client.sendName(3, "Cy");
        while (sinceFault.elapsed() < 3 * Timeout &&
               (!goesOn || (aGone ? bystanderQuiet < 0 : sinceFault.elapsed() < 12000))) {
            const ServiceProcess::Reply series = front.get("/api/series/" + id);
            missing += series.status == 404;
            const ServiceProcess::Reply list = front.get("/api/series");
            emptyLists += list.status == 200 && list.json()["series"].toArray().isEmpty();
            const ServiceProcess::Reply byst = front.get("/api/series/" + other);
            missing += byst.status == 404;
            if (byst.status == 200 && !byst.json()["live"].toBool()) {
                ++bystanderDown;
                if (bystanderQuiet < 0)
                    bystanderQuiet = sinceFault.elapsed();
            }
            // A name typed now reaches the same series, whichever service took the setup.
            client.sendName(3, "Cy");
            goesOn =
                goesOn ||
                (series.status == 200 && series.json()["names"].toArray().at(2) == "Cy" &&
                 series.json()["names"].toArray().at(0) == "Ann" && series.json()["live"].toBool());
            QTest::qWait(200);
        }
        QVERIFY2(goesOn, qPrintable(front.get("/api/series/" + id).body));
        QCOMPARE(QString::fromLatin1(client.currentId()), id);
        QCOMPARE(missing, 0);
        QCOMPARE(emptyLists, 0);
        if (aGone) {
            QVERIFY2(bystanderQuiet >= 0 && bystanderQuiet <= LiveWindow,
                     qPrintable(QStringLiteral("not live after %1 ms").arg(bystanderQuiet)));
        } else {
            // Past the live window A's heartbeat has marked it again (a long database
            // outage may show it not live for a while; it must not stay so).
            QTRY_VERIFY_WITH_TIMEOUT(isLive(front, other), Timeout);
            // A outlived its database's fault, and so did B: A's changes still reach B's
            // streams through the announcements, as fast as before. Without them B's
            // streams see a change when they read again (every second), which here, the
            // change made right after the stream opened, is 0.7 s or more after the commit.
            for (const QByteArray name : {"Dot", "Dan", "Dub"}) {
                const qint64 delay = streamDelay(pagesA, onlyB, client, id, name);
                qInfo("after the fault: on B's stream %lld ms after its commit", delay);
                QVERIFY2(
                    delay < MaxStreamDelay && delay < announced + 400,
                    qPrintable(
                        QStringLiteral("%1 ms, %2 ms before the fault").arg(delay).arg(announced)));
            }
        }

        // Figures lost: every beat sent on a connection is a stored plot sample, but for
        // at most half a second's worth.
        QTest::qWait(1000);
        beat.stop();
        const qint64 last = beat.last();
        QJsonObject stored = front.waitForSeries(id, [last](const QJsonObject& s) {
            const QJsonArray seconds = s["plot"].toObject()["seconds"].toArray();
            return !seconds.isEmpty() && qint64(seconds.last().toDouble()) == last;
        });
        QSet<qint64> seconds;
        for (const QJsonValue second : stored["plot"].toObject()["seconds"].toArray())
            seconds.insert(qint64(second.toDouble()));
        // The beats before a Reset are the finished series' own.
        if (!finished.isEmpty()) {
            for (const QJsonValue second : front.get("/api/series/" + finished)
                                               .json()["plot"]
                                               .toObject()["seconds"]
                                               .toArray())
                seconds.insert(qint64(second.toDouble()));
        }
        QVERIFY(seconds.contains(last));
        const qint64 lost = beat.longestLoss(seconds);
        qInfo("%s: %lld ms of figures lost; the setup had no connection for %lld ms; the "
              "bystander was seen not live after %lld ms (%d times)",
              qPrintable(fault), lost, beat.offline(), bystanderQuiet, bystanderDown);
        QVERIFY2(lost <= MaxLoss, qPrintable(QStringLiteral("%1 ms lost").arg(lost)));
    }

    // The per-address bounds at the balancer: a flood from one address is refused beyond
    // the bound while another address is served.
    void perSourceBounds_data()
    {
        QTest::addColumn<bool>("pages");
        QTest::addColumn<int>("bound");
        QTest::newRow("setups' port") << false << 8;
        QTest::newRow("pages' port") << true << 16;
    }

    void perSourceBounds()
    {
        QFETCH(bool, pages);
        QFETCH(int, bound);
        QTemporaryDir folder;
        ServiceProcess service;
        QVERIFY(service.start(folder.filePath("series.sqlite"),
                              {"--connections-per-peer", "1000", "--http-connections-per-peer",
                               "1000", "--max-connections", "1000"}));
        const quint16 tcpPort = freePort(), httpPort = freePort();
        Balancer balancer;
        QVERIFY(balancer.start(folder.filePath("haproxy.cfg"),
                               venueConfig(tcpPort, httpPort, {&service})));
        ServiceProcess front;
        front.tcpPort = tcpPort;
        front.httpPort = httpPort;
        QTRY_COMPARE_WITH_TIMEOUT(front.get("/api/series").status, 200, Timeout);
        const quint16 port = pages ? httpPort : tcpPort;

        // The flood: connections from 127.0.0.2 that are held open and send nothing.
        constexpr int Flood = 40;
        std::vector<std::unique_ptr<QTcpSocket>> flood;
        const auto count = [&](QAbstractSocket::SocketState state) {
            return int(std::count_if(flood.begin(), flood.end(), [state](const auto& socket) {
                return socket->state() == state;
            }));
        };
        for (int i = 0; i < Flood; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(flood.back()->bind(QHostAddress("127.0.0.2")));
            flood.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        // A refused connection is closed at once (it may not even look connected first).
        QTRY_VERIFY_WITH_TIMEOUT(count(QAbstractSocket::UnconnectedState) >= Flood - bound &&
                                     count(QAbstractSocket::ConnectedState) +
                                             count(QAbstractSocket::UnconnectedState) ==
                                         Flood,
                                 Timeout);
        QTest::qWait(1000); // the held ones stay
        QCOMPARE(count(QAbstractSocket::UnconnectedState), Flood - bound);
        QCOMPARE(count(QAbstractSocket::ConnectedState), bound);
        if (!pages) {
            // Those held reached the service: each has its id.
            for (const auto& socket : flood) {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    QTRY_VERIFY_WITH_TIMEOUT(socket->peek(3) == "id\n", Timeout);
            }
        }

        // Another address is served meanwhile, and the flooding one still refused.
        if (pages) {
            QCOMPARE(front.get("/api/series").status, 200);
        } else {
            QTcpSocket setup;
            QVERIFY(!front.connectClient(setup).isEmpty());
        }
        QTcpSocket more;
        QVERIFY(more.bind(QHostAddress("127.0.0.2")));
        more.connectToHost(QHostAddress::LocalHost, port);
        QTRY_COMPARE_WITH_TIMEOUT(more.state(), QAbstractSocket::UnconnectedState, Timeout);
        QVERIFY(more.readAll().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStatsdVenue)
#include "tst_statsdvenue.moc"
