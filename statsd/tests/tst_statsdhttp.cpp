#include "statsd/tests/ServiceProcess.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// The service's web side as a browser or a script meets it: every route, the answers to bad
// requests, names kept as text, the live stream and its bound.
class TestStatsdHttp : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    ServiceProcess service;
    QTcpSocket client;
    QString id;
    // A name that is markup, quotes and non-ASCII letters at once.
    const QByteArray trickyName = "<script>alert(1)</script>\"&'\xc3\xa9<img src=x>";

    // Sends raw bytes to the HTTP port, from `from` when given, and reads until the service
    // closes or 15 s pass.
    QByteArray raw(const QByteArray& request, const QHostAddress& from = QHostAddress(),
                   quint16 port = 0)
    {
        QTcpSocket socket;
        if (!from.isNull())
            socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, port ? port : service.httpPort);
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write(request);
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        // A body past the bound is answered only once the service's 5 s read timeout has
        // passed: wait well beyond it.
        while (timer.elapsed() < 15000 && socket.state() == QAbstractSocket::ConnectedState &&
               !answer.contains("\r\n\r\n")) {
            socket.waitForReadyRead(100);
            answer += socket.readAll();
        }
        return answer;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start(folder.filePath("series.sqlite")));
        id = service.connectClient(client);
        QVERIFY(!id.isEmpty());
        client.write("name\np1\n" + trickyName +
                     "\nupdate\nnull\nstage\nBattlefield\n"
                     "update\np1\nkills\n1.000000\nupdate\nnull\nseconds\n12\n");
        QVERIFY(client.waitForBytesWritten(5000));
        QVERIFY(!service
                     .waitForSeries(
                         id, [](const QJsonObject& s) { return s["games"].toArray().size() == 1; })
                     .isEmpty());
    }

    void routes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("contains");
        QTest::newRow("list page") << "/" << 200 << "text/html"
                                   << "/static/list.js";
        QTest::newRow("series page") << "/series/ID" << 200 << "text/html"
                                     << "/static/series.js";
        QTest::newRow("style") << "/static/style.css" << 200 << "text/css"
                               << "--p1";
        QTest::newRow("list script") << "/static/list.js" << 200 << "text/javascript"
                                     << "textContent";
        QTest::newRow("series script") << "/static/series.js" << 200 << "text/javascript"
                                       << "EventSource";
        QTest::newRow("series list") << "/api/series" << 200 << "application/json"
                                     << "\"series\"";
        QTest::newRow("series") << "/api/series/ID" << 200 << "application/json"
                                << "Battlefield";
        QTest::newRow("unknown series page") << "/series/nosuchid1" << 404 << "text/html"
                                             << "no such series";
        QTest::newRow("unknown series") << "/api/series/nosuchid1" << 404 << "application/json"
                                        << "no such series";
        QTest::newRow("id with a slash") << "/series/ID/.." << 404 << "text/html"
                                         << "Not found";
        QTest::newRow("id with markup") << "/series/%3Cb%3E" << 404 << "text/html"
                                        << "Not found";
        QTest::newRow("overlong id") << "/series/" + QString(40, 'a') << 404 << "text/html"
                                     << "Not found";
        QTest::newRow("unknown path") << "/etc/passwd" << 404 << "text/html"
                                      << "Not found";
        QTest::newRow("unknown file") << "/static/../../main.cpp" << 404 << "text/html"
                                      << "Not found";
    }

    void routes()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QString, type);
        QFETCH(QString, contains);
        const ServiceProcess::Reply reply = service.get(path.replace("ID", id));
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.headers.value("content-type").startsWith(type.toLatin1()),
                 reply.headers.value("content-type"));
        QVERIFY2(reply.body.contains(contains.toUtf8()), reply.body.left(300));
        // Every answer forbids inline scripts, outside sources and framing.
        const QByteArray policy = reply.headers.value("content-security-policy");
        QVERIFY(policy.contains("default-src 'none'"));
        QVERIFY(policy.contains("script-src 'self'"));
        QVERIFY(policy.contains("frame-ancestors 'none'"));
        QCOMPARE(reply.headers.value("x-content-type-options"), QByteArray("nosniff"));
    }

    // A name is text: the pages never carry it as markup, the API gives it back exactly, and
    // the scripts only ever set text.
    void namesAreText()
    {
        const QJsonObject series = service.get("/api/series/" + id).json();
        QCOMPARE(series["names"].toArray().at(0).toString(), QString::fromUtf8(trickyName));
        for (const QString& page : {QStringLiteral("/"), "/series/" + id}) {
            const QByteArray body = service.get(page).body;
            QVERIFY(!body.contains("alert(1)"));
        }
        for (const char* script : {"/static/list.js", "/static/series.js", "/static/live.js"}) {
            const QByteArray body = service.get(script).body;
            QVERIFY2(!body.contains("innerHTML") && !body.contains("insertAdjacentHTML") &&
                         !body.contains("document.write"),
                     script);
        }
    }

    void badRequests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("not http") << QByteArray("HELLO THERE\r\n\r\n") << QByteArray("400");
        QTest::newRow("overlong target")
            << "GET /" + QByteArray(10000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"
            << QByteArray("414");
        QTest::newRow("body too large")
            << "POST /api/series HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" +
                   QByteArray(20000, 'x')
            << QByteArray("413");
        for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
            QTest::newRow(method) << QByteArray(method) + " /api/series HTTP/1.1\r\nHost: x\r\n\r\n"
                                  << QByteArray("405");
        }
        QTest::newRow("post with a small body")
            << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc")
            << QByteArray("405");
        // Each range would be a part of one answer built in memory.
        QTest::newRow("two ranges") << QByteArray("GET /api/series/ID HTTP/1.1\r\nHost: x\r\n"
                                                  "Range: bytes=0-0,1-1\r\n\r\n")
                                    << QByteArray("416");
        QByteArray ranges = "bytes=0-";
        for (int i = 0; i < 500; ++i)
            ranges += ",0-";
        QTest::newRow("500 ranges")
            << "GET /api/series/ID HTTP/1.1\r\nHost: x\r\nRange: " + ranges + "\r\n\r\n"
            << QByteArray("416");
        QByteArray headers;
        for (int i = 0; i < 200; ++i)
            headers += "X-" + QByteArray::number(i) + ": y\r\n";
        QTest::newRow("200 headers") << "GET / HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n"
                                     << QByteArray("431");
        QByteArray longHeaders;
        for (int i = 0; i < 80; ++i)
            longHeaders += "X-" + QByteArray::number(i) + ": " + QByteArray(250, 'v') + "\r\n";
        QTest::newRow("head of 20 KiB") << "GET / HTTP/1.1\r\nHost: x\r\n" + longHeaders + "\r\n"
                                        << QByteArray("431");
    }

    void badRequests()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        const QByteArray answer = raw(request.replace("/ID ", "/" + id.toLatin1() + " "));
        QVERIFY2(answer.startsWith("HTTP/1.1 " + status), answer.left(100));
        QVERIFY(!answer.contains("multipart"));
        // The service goes on serving.
        QCOMPARE(service.get("/api/series").status, 200);
    }

    // One range is what a resumed download asks: it is served.
    void oneRangeIsServed()
    {
        QByteArray answer =
            raw("GET /static/style.css HTTP/1.1\r\nHost: x\r\nRange: bytes=0-9\r\n\r\n");
        QVERIFY2(answer.startsWith("HTTP/1.1 206"), answer.left(100));
        QVERIFY(answer.contains("Content-Length: 10\r\n"));
    }

    // A request whose head trickles in is cut off by the request's deadline however often a
    // byte comes, and the pages are served meanwhile.
    void slowHeadsAreCutOff()
    {
        std::vector<std::unique_ptr<QTcpSocket>> slow;
        for (int i = 0; i < 12; ++i) {
            slow.push_back(std::make_unique<QTcpSocket>());
            slow.back()->bind(QHostAddress(QStringLiteral("127.0.1.%1").arg(i + 1)));
            slow.back()->connectToHost(QHostAddress::LocalHost, service.httpPort);
            QVERIFY(slow.back()->waitForConnected(5000));
            slow.back()->write("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
        }
        QTimer drip;
        connect(&drip, &QTimer::timeout, [&] {
            for (auto& socket : slow) {
                if (socket->state() == QAbstractSocket::ConnectedState)
                    socket->write("a");
            }
        });
        drip.start(300);
        QCOMPARE(service.get("/").status, 200);
        QVector<QByteArray> answers(int(slow.size()));
        QVERIFY(QTest::qWaitFor(
            [&] {
                bool all = true;
                for (size_t i = 0; i < slow.size(); ++i) {
                    answers[int(i)] += slow[i]->readAll();
                    all = all && answers[int(i)].startsWith("HTTP/1.1 408");
                }
                return all;
            },
            30000));
        QCOMPARE(service.get("/").status, 200);
    }

    // One address holds at most so many connections: the next is refused at once while
    // another address is served.
    void connectionsPerAddress()
    {
        ServiceProcess bounded;
        QVERIFY(
            bounded.start(folder.filePath("bounded.sqlite"), {"--http-connections-per-peer", "2"}));
        // Two connections that hold the address's places with a head not finished yet. The
        // service counts a connection from when a thread takes it until it sees it closed, so
        // one of them may come while an earlier try still counts and be refused itself: such
        // a one (answered, or closed) is opened again until both hold their places.
        std::vector<std::unique_ptr<QTcpSocket>> held(2);
        const auto hold = [&] {
            for (auto& socket : held) {
                if (socket && socket->state() == QAbstractSocket::ConnectedState &&
                    socket->bytesAvailable() == 0)
                    continue;
                socket = std::make_unique<QTcpSocket>();
                socket->connectToHost(QHostAddress::LocalHost, bounded.httpPort);
                if (socket->waitForConnected(5000)) {
                    socket->write("GET / HTTP/1.1\r\n");
                    socket->flush();
                }
            }
        };
        const QByteArray request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
        QByteArray answer;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         hold();
                         answer = raw(request, QHostAddress(), bounded.httpPort);
                         return answer.startsWith("HTTP/1.1 503");
                     },
                     15000),
                 answer.left(100));
        answer = raw(request, QHostAddress("127.0.0.2"), bounded.httpPort);
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(100));
        held.clear();
        // Each try is a connection of its own, counted until the service sees it closed: one
        // answer per try is judged, never a second request's.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         answer = raw(request, QHostAddress(), bounded.httpPort);
                         return answer.startsWith("HTTP/1.1 200");
                     },
                     15000),
                 answer.left(100));
    }

    // A connection that only ever connects leaves no series behind.
    void bareConnectionLeavesNoSeries()
    {
        QTcpSocket bare;
        const QString bareId = service.connectClient(bare);
        QVERIFY(!bareId.isEmpty());
        bare.disconnectFromHost();
        QTcpSocket honest;
        const QString honestId = service.connectClient(honest);
        honest.write("name\np1\nAnn\n");
        QVERIFY(honest.waitForBytesWritten(5000));
        QVERIFY(!service
                     .waitForSeries(
                         honestId,
                         [](const QJsonObject& s) { return s["names"].toArray().at(0) == "Ann"; })
                     .isEmpty());
        QCOMPARE(service.get("/api/series/" + bareId).status, 404);
        QVERIFY(!service.get("/api/series").body.contains(bareId.toLatin1()));
    }

    // The page's stream sends the series at once and again when it changes.
    void liveStream()
    {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(
            QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/api/series/%2/events")
                                     .arg(service.httpPort)
                                     .arg(id))));
        QByteArray received;
        connect(reply, &QNetworkReply::readyRead, [&] { received += reply->readAll(); });
        QTRY_VERIFY_WITH_TIMEOUT(received.contains("Battlefield"), 10000);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(),
                 QString("text/event-stream"));
        client.write("update\nnull\nstage\nFinal Stage\n");
        QTRY_VERIFY_WITH_TIMEOUT(received.contains("Final Stage"), 10000);
        // Each event is one data line holding the whole series.
        const QByteArray last = received.mid(received.lastIndexOf("data: ") + 6);
        const QJsonObject series = QJsonDocument::fromJson(last.left(last.indexOf('\n'))).object();
        QCOMPARE(series["id"].toString(), id);
        reply->abort();
        delete reply;
    }

    // Opens a stream of the series from `from` and returns the first line of the answer.
    QByteArray openStream(QTcpSocket& socket, const QHostAddress& from = QHostAddress())
    {
        if (!from.isNull())
            socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, service.httpPort);
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write("GET /api/series/" + id.toLatin1() + "/events HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray head;
        QElapsedTimer timer;
        timer.start();
        while (!head.contains("\r\n") && timer.elapsed() < 15000) {
            socket.waitForReadyRead(100);
            head += socket.readAll();
        }
        return head.left(head.indexOf("\r\n"));
    }

    // One address holds a few streams only: the next is refused while another address
    // still gets its stream.
    void streamsPerAddress()
    {
        std::vector<std::unique_ptr<QTcpSocket>> streams;
        const QHostAddress greedy("127.0.2.1");
        for (int i = 0; i < 4; ++i) {
            streams.push_back(std::make_unique<QTcpSocket>());
            QCOMPARE(openStream(*streams.back(), greedy), QByteArray("HTTP/1.1 200 OK"));
        }
        QTcpSocket fifth;
        QCOMPARE(openStream(fifth, greedy), QByteArray("HTTP/1.1 503 Service Unavailable"));
        QTcpSocket other;
        QCOMPARE(openStream(other, QHostAddress("127.0.2.2")), QByteArray("HTTP/1.1 200 OK"));
    }

    // Open streams are bounded, and the pages are still served while they are all taken.
    void streamsAreBounded()
    {
        ServiceProcess one;
        QVERIFY(one.start(folder.filePath("streams.sqlite"),
                          {"--streams-per-peer", "100", "--http-connections-per-peer", "100"}));
        QTcpSocket feeder;
        const QString streamedId = one.connectClient(feeder);
        feeder.write("name\np1\nAnn\n");
        QVERIFY(feeder.waitForBytesWritten(5000));
        QVERIFY(!one.waitForSeries(
                        streamedId,
                        [](const QJsonObject& s) { return s["names"].toArray().at(0) == "Ann"; })
                     .isEmpty());
        const QByteArray request =
            "GET /api/series/" + streamedId.toLatin1() + "/events HTTP/1.1\r\nHost: x\r\n\r\n";
        std::vector<std::unique_ptr<QTcpSocket>> streams;
        int open = 0, refused = 0;
        for (int i = 0; i < 30; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(QHostAddress::LocalHost, one.httpPort);
            QVERIFY(socket->waitForConnected(5000));
            socket->write(request);
            QByteArray head;
            QElapsedTimer timer;
            timer.start();
            while (!head.contains("\r\n") && timer.elapsed() < 5000) {
                socket->waitForReadyRead(100);
                head += socket->readAll();
            }
            if (head.startsWith("HTTP/1.1 200"))
                ++open;
            else if (head.startsWith("HTTP/1.1 503"))
                ++refused;
            streams.push_back(std::move(socket));
        }
        QCOMPARE(open, 24);
        QCOMPARE(refused, 30 - open);
        QCOMPARE(one.get("/api/series/" + streamedId).status, 200);
        streams.clear();
        // Closed streams give their places back once a write to them fails (a few seconds).
        QElapsedTimer waited;
        waited.start();
        QByteArray answer;
        while (!answer.startsWith("HTTP/1.1 200") && waited.elapsed() < 30000) {
            QTest::qWait(200);
            answer = raw(request, QHostAddress(), one.httpPort);
        }
        QVERIFY2(answer.startsWith("HTTP/1.1 200"),
                 qPrintable(QString::number(waited.elapsed()) + " ms: " + answer.left(40)));
    }

    // A service stopped the moment it says it listens still ends, its web side with it: the
    // pages' thread may not have entered its loop yet.
    void stopsRightAfterStarting()
    {
        for (int round = 0; round < 25; ++round) {
            ServiceProcess quick;
            QVERIFY(quick.start(folder.filePath(QStringLiteral("quick-%1.sqlite").arg(round))));
            QVERIFY2(quick.stop(), qPrintable(QStringLiteral("round %1").arg(round)));
        }
    }
};

QTEST_GUILESS_MAIN(TestStatsdHttp)
#include "tst_statsdhttp.moc"
