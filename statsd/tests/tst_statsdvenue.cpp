#include "PostgresCluster.h"
#include "RVClient.h"
#include "ServiceProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTcpServer>
#include <QtTest>
#include <memory>

// Two services on one throwaway PostgreSQL behind HAProxy (TCP for the setups' port, HTTP
// with health checks for the pages), as a venue runs them. The setup is the program's own
// client and reaches the services only through the balancer, as do the requests. Each row
// takes the first service down in one way; the setup's series must go on (same id) with its
// names, and a known series is never answered 404 or left off the list.
class TestStatsdVenue : public QObject
{
    Q_OBJECT

    static constexpr int Timeout = 30000;

    static quint16 freePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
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
        QTest::newRow("SIGKILL of A") << "kill";
        QTest::newRow("SIGTERM of A") << "term";
        QTest::newRow("PostgreSQL restart") << "restart";
        QTest::newRow("A's database connections terminated") << "terminate";
    }

    void failover()
    {
        QFETCH(QString, fault);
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

        QTemporaryDir folder;
        const quint16 tcpPort = freePort(), httpPort = freePort();
        QFile config(folder.filePath("haproxy.cfg"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            QStringLiteral("global\n  maxconn 4000\n"
                           "defaults\n  timeout connect 2s\n  timeout client 1h\n"
                           "  timeout server 1h\n  retries 2\n  option redispatch\n"
                           "frontend setups\n  mode tcp\n  bind 127.0.0.1:%1\n"
                           "  default_backend statsd-setups\n"
                           "backend statsd-setups\n  mode tcp\n  balance first\n"
                           "  server a 127.0.0.1:%3 check inter 500 fall 2 rise 2\n"
                           "  server b 127.0.0.1:%4 check inter 500 fall 2 rise 2\n"
                           "frontend pages\n  mode http\n  bind 127.0.0.1:%2\n"
                           "  default_backend statsd-pages\n"
                           "backend statsd-pages\n  mode http\n  balance roundrobin\n"
                           "  option httpchk GET /api/metrics\n  http-check expect status 200\n"
                           "  server a 127.0.0.1:%5 check inter 500 fall 2 rise 2\n"
                           "  server b 127.0.0.1:%6 check inter 500 fall 2 rise 2\n")
                .arg(tcpPort)
                .arg(httpPort)
                .arg(a.tcpPort)
                .arg(b.tcpPort)
                .arg(a.httpPort)
                .arg(b.httpPort)
                .toLatin1());
        config.close();
        QProcess balancer;
        balancer.setProcessChannelMode(QProcess::ForwardedChannels);
        balancer.start(QStandardPaths::findExecutable("haproxy", {"/usr/sbin", "/usr/bin"}),
                       {"-db", "-f", config.fileName()});
        QVERIFY(balancer.waitForStarted(Timeout));
        ServiceProcess front; // the balancer's pages, asked as a browser would
        front.httpPort = httpPort;
        QTRY_COMPARE_WITH_TIMEOUT(front.get("/api/series").status, 200, Timeout);

        qputenv("RINGSIDE_STATS_PAGE_BASE_URL", "http://pages.test/series/");
        RVClient client(QStringLiteral("127.0.0.1"), tcpPort);
        QTRY_VERIFY_WITH_TIMEOUT(!client.currentId().isEmpty(), Timeout);
        const QString id = QString::fromLatin1(client.currentId());
        client.sendName(1, "Ann");
        client.sendName(2, "Bo");
        client.sendGameText("stage", "Battlefield");
        QVERIFY(
            !front
                 .waitForSeries(
                     id, [](const QJsonObject& s) { return s["names"].toArray().at(1) == "Bo"; })
                 .isEmpty());
        // The setup is on A.
        QCOMPARE(a.get("/api/metrics").json()["connections"].toInt(), 1);

        if (fault == "kill") {
            a.kill();
        } else if (fault == "term") {
            QVERIFY(a.stop());
        } else if (fault == "restart") {
            QVERIFY(postgres.pause());
            QTest::qWait(2000);
            QVERIFY(postgres.resume());
        } else {
            QVERIFY(postgres.sql("venue", "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                          " WHERE application_name = 'statsd-a'"));
        }

        // Meanwhile and after: a known series is never missing, the list never empty.
        QElapsedTimer watch;
        watch.start();
        int missing = 0, emptyLists = 0;
        bool goesOn = false;
        client.sendName(3, "Cy");
        while (!goesOn && watch.elapsed() < Timeout) {
            const ServiceProcess::Reply series = front.get("/api/series/" + id);
            missing += series.status == 404;
            const ServiceProcess::Reply list = front.get("/api/series");
            emptyLists += list.status == 200 && list.json()["series"].toArray().isEmpty();
            // A name typed now reaches the same series, whichever service took the setup.
            client.sendName(3, "Cy");
            goesOn = series.status == 200 && series.json()["names"].toArray().at(2) == "Cy" &&
                     series.json()["names"].toArray().at(0) == "Ann" &&
                     series.json()["live"].toBool();
            QTest::qWait(200);
        }
        QVERIFY2(goesOn, qPrintable(front.get("/api/series/" + id).body));
        QCOMPARE(QString::fromLatin1(client.currentId()), id);
        QCOMPARE(missing, 0);
        QCOMPARE(emptyLists, 0);
        balancer.kill();
        balancer.waitForFinished(Timeout);
    }
};

QTEST_GUILESS_MAIN(TestStatsdVenue)
#include "tst_statsdvenue.moc"
