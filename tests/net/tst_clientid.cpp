/*
 * Two threads keep calling currentId() while the test's own thread plays the service, writing
 * alternating ids and running the event loop in which the client takes them in.
 */
#include "net/RVClient.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

// The query server's threads read the client's id while the GUI thread replaces it.
class TestClientId : public QObject
{
    Q_OBJECT

private slots:
    void readersSeeWholeIds()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        RVClient client(QStringLiteral("127.0.0.1"), server.serverPort(),
                        QStringLiteral("http://localhost:4666/series/"));
        QSignalSpy links(&client, &RVClient::signalId);
        QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 15000));
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());

        // Unlike in both letter and length, so a mixture or a cut-off id equals neither.
        const QByteArray first(64, 'a');
        const QByteArray second(48, 'b');
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::atomic<int> reads{0};
        auto reader = [&] {
            while (!stop.load()) {
                const QByteArray id = client.currentId();
                // Empty is accepted: the readers start before the first id is sent.
                if (!id.isEmpty() && id != first && id != second)
                    ++torn;
                ++reads;
            }
        };
        std::thread readers[2] = {std::thread(reader), std::thread(reader)};

        const int messages = 200;
        for (int i = 0; i < messages; ++i) {
            peer->write("id\n" + (i % 2 ? second : first) + "\n");
            peer->flush();
            // Lets the client catch up after every 20 messages: at i = 19 it waits for 20 signals.
            if (i % 20 == 19)
                (void)QTest::qWaitFor([&] { return links.count() == i + 1; }, 15000);
        }
        const bool allArrived = QTest::qWaitFor([&] { return links.count() == messages; }, 15000);
        stop = true;
        for (std::thread& t : readers)
            t.join();

        // Checked only after the joins: a failing QVERIFY returns at once, and destroying a
        // joinable std::thread terminates the program.
        QVERIFY(allArrived);
        QVERIFY(reads.load() > 0);
        QCOMPARE(torn.load(), 0);
        // The last i, 199, is odd.
        QCOMPARE(client.currentId(), second);
    }
};

QTEST_GUILESS_MAIN(TestClientId)
#include "tst_clientid.moc"
