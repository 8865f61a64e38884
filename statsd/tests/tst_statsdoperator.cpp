// The venue's operator through the real service: signing in on the board, and commands that
// reach a setup's connection (a test-side peer speaking Ringside's line protocol) only when
// signed, sent from the service's own pages and allowed by the setup; through a second
// service on the same PostgreSQL; and refused by a second service on the same SQLite file.
#include "statsd/tests/HttpRequest.h"
#include "statsd/tests/PostgresCluster.h"
#include "statsd/tests/ServiceProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

const QByteArray Key = "correct horse battery staple 7d1c";

// A setup as the service sees it: Ringside's lines, with a station.
struct Setup
{
    QTcpSocket socket;
    QByteArray received; // after the greeting

    bool connect(ServiceProcess& service, const QByteArray& station, bool remoteControl)
    {
        const QByteArrayList greeting = service.greet(socket);
        if (greeting.value(0) != "id")
            return false;
        received = greeting.mid(4).join('\n');
        socket.write("update\nnull\nstation\n" + station + "\nupdate\nnull\nremoteControl\n" +
                     (remoteControl ? "1" : "0") + "\n");
        return socket.waitForBytesWritten(5000);
    }
    QByteArray take()
    {
        socket.waitForReadyRead(50);
        received += socket.readAll();
        return received;
    }
    // Waits until `lines` came; what came in all.
    bool waitFor(const QByteArray& lines, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return take().contains(lines); }, ms);
    }
};

} // namespace

class StatsdOperatorTest : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    QString keyFile;
    ServiceProcess service;
    Setup setup3; // remote control on
    Setup setup4; // remote control off
    QByteArray cookie, csrf;

    QByteArray origin(quint16 port) const { return "http://127.0.0.1:" + QByteArray::number(port); }

    // Waits until the station's row says it is connected (or not); `query` answers one
    // statement's first value.
    static bool stationConnected(std::function<QString(const QString&)> query, const QString& name,
                                 bool connected)
    {
        return QTest::qWaitFor(
            [&] {
                return query(QStringLiteral("SELECT connected FROM stations WHERE name = '%1'")
                                 .arg(name)) == (connected ? "1" : "0");
            },
            15000);
    }
    bool onBoard(const QString& name, bool connected)
    {
        return stationConnected([this](const QString& statement) { return sqlite(statement); },
                                name, connected);
    }
    QString sqlite(const QString& statement)
    {
        QString value;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peek");
            db.setDatabaseName(folder.filePath("series.sqlite"));
            db.setConnectOptions("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000");
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(statement) && query.next())
                    value = query.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase("peek");
        return value;
    }

    // Signs in on `on` from `from`; the cookie's value and the token.
    static bool signIn(ServiceProcess& on, QByteArray* cookieValue, QByteArray* token,
                       const QHostAddress& from = QHostAddress("127.0.0.1"))
    {
        const Answer answer =
            http(on.httpPort, "POST", "/venue/sign-in",
                 {{"Origin", "http://127.0.0.1:" + QByteArray::number(on.httpPort)},
                  {"Content-Type", "application/json"}},
                 "{\"key\":\"" + Key + "\"}", from);
        const QByteArray set = answer.headers.value("set-cookie");
        if (answer.status != 200 || !set.startsWith("ringside_operator="))
            return false;
        *cookieValue = set.mid(18, set.indexOf(';') - 18);
        *token = answer.json()["csrf"].toString().toLatin1();
        return !token->isEmpty();
    }

    Answer command(ServiceProcess& on, const QByteArray& path, const QByteArray& body,
                   const QByteArray& cookieValue, const QByteArray& token)
    {
        return http(on.httpPort, "POST", path,
                    {{"Origin", origin(on.httpPort)},
                     {"Cookie", "ringside_operator=" + cookieValue},
                     {"X-CSRF-Token", token},
                     {"Content-Type", "application/json"}},
                    body);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        keyFile = folder.filePath("operator.key");
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Key + "\n");
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(service.start(folder.filePath("series.sqlite"), {"--operator-key-file", keyFile}));
        QVERIFY(setup3.connect(service, "Setup 3", true));
        QVERIFY(setup4.connect(service, "Setup 4", false));
        QVERIFY(onBoard("Setup 3", true));
        QVERIFY(onBoard("Setup 4", true));
        QVERIFY(signIn(service, &cookie, &csrf));
    }

    void sessionCookieIsGuarded()
    {
        const Answer answer = http(service.httpPort, "POST", "/venue/sign-in",
                                   {{"Origin", origin(service.httpPort)},
                                    {"X-Forwarded-Proto", "https"},
                                    {"Content-Type", "application/x-www-form-urlencoded"}},
                                   "key=" + QUrl::toPercentEncoding(QString::fromLatin1(Key)));
        QCOMPARE(answer.status, 200);
        const QByteArray set = answer.headers.value("set-cookie");
        for (const char* attribute :
             {"HttpOnly", "SameSite=Strict", "Path=/", "Max-Age=43200", "Secure"})
            QVERIFY2(set.contains(attribute), set.constData());
        // The session's token only to a request that carries the cookie.
        QCOMPARE(service.get("/api/venue/session").json()["signedIn"].toBool(), false);
        const Answer session = http(service.httpPort, "GET", "/api/venue/session",
                                    {{"Cookie", "ringside_operator=" + cookie}});
        QCOMPARE(session.json()["signedIn"].toBool(), true);
        QCOMPARE(session.json()["csrf"].toString().toLatin1(), csrf);
        const Answer out = http(service.httpPort, "POST", "/venue/sign-out",
                                {{"Origin", origin(service.httpPort)}});
        QCOMPARE(out.status, 200);
        QVERIFY(out.headers.value("set-cookie").contains("Max-Age=0"));
    }

    // A signed, same-site POST with the token: exactly the lines, on the station's
    // connection only.
    void commandsReachTheSetup()
    {
        setup3.take();
        setup3.received.clear();
        setup4.received.clear();
        Answer answer = command(service, "/api/stations/Setup%203/names",
                                "{\"names\":[\"Ann\",\"\",\"Zoë\",\"newSeries\"]}", cookie, csrf);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json()["ok"].toBool(), true);
        QVERIFY(setup3.waitFor("names\nAnn\n\nZoë\nnewSeries\n"));
        answer = command(service, "/api/stations/Setup%203/new-series", "{}", cookie, csrf);
        QCOMPARE(answer.status, 200);
        QVERIFY(setup3.waitFor("newSeries\n"));
        QCOMPARE(setup3.take(), QByteArray("names\nAnn\n\nZoë\nnewSeries\nnewSeries\n"));
        QCOMPARE(setup4.take(), QByteArray());
    }

    void refusedRequestsChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("originHeader");
        QTest::addColumn<int>("credentials"); // 0 none, 1 cookie, 2 cookie and token, 3 foreign
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");

        const QByteArray names = "/api/stations/Setup%203/names";
        const QByteArray good = "{\"names\":[\"a\",\"b\",\"c\",\"d\"]}";
        const QByteArray own = "http://127.0.0.1:PORT";
        QTest::newRow("unsigned") << names << good << own << 0 << 403 << "sign in first";
        QTest::newRow("no token") << names << good << own << 1 << 403
                                  << "cross-site request refused";
        QTest::newRow("another key's cookie")
            << names << good << own << 3 << 403 << "sign in first";
        QTest::newRow("other site") << names << good << QByteArray("http://evil.example") << 2
                                    << 403 << "cross-site request refused";
        QTest::newRow("no origin")
            << names << good << QByteArray() << 2 << 403 << "cross-site request refused";
        QTest::newRow("opaque origin")
            << names << good << QByteArray("null") << 2 << 403 << "cross-site request refused";
        QTest::newRow("unknown station") << QByteArray("/api/stations/Setup%209/names") << good
                                         << own << 2 << 404 << "no such station";
        QTest::newRow("unknown command") << QByteArray("/api/stations/Setup%203/reboot") << good
                                         << own << 2 << 404 << "no such station";
        QTest::newRow("remote control off") << QByteArray("/api/stations/Setup%204/names") << good
                                            << own << 2 << 409 << "controlled at the setup";
        QTest::newRow("new series, remote control off")
            << QByteArray("/api/stations/Setup%204/new-series") << QByteArray("{}") << own << 2
            << 409 << "controlled at the setup";
        QTest::newRow("not JSON") << names << QByteArray("names=a") << own << 2 << 400
                                  << "the body is a JSON object";
        QTest::newRow("three names") << names << QByteArray("{\"names\":[\"a\",\"b\",\"c\"]}")
                                     << own << 2 << 400 << "give four names";
        QTest::newRow("a number") << names << QByteArray("{\"names\":[\"a\",\"b\",\"c\",4]}") << own
                                  << 2 << 400 << "names are four strings";
        QTest::newRow("a line break")
            << names << QByteArray("{\"names\":[\"a\\nid\",\"b\",\"c\",\"d\"]}") << own << 2 << 400
            << "a name holds a control character";
        QTest::newRow("257 bytes")
            << names << "{\"names\":[\"" + QByteArray(257, 'x') + "\",\"b\",\"c\",\"d\"]}" << own
            << 2 << 400 << "a name is longer than 256 bytes";
        QTest::newRow("over 2 KiB")
            << names
            << "{\"names\":[\"a\",\"b\",\"c\",\"d\"],\"x\":\"" + QByteArray(2100, 'x') + "\"}"
            << own << 2 << 413 << "request too large";
    }

    void refusedRequestsChangeNothing()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, originHeader);
        QFETCH(int, credentials);
        QFETCH(int, status);
        QFETCH(QString, error);

        setup3.take();
        setup3.received.clear();
        setup4.take();
        setup4.received.clear();
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
        if (!originHeader.isEmpty())
            headers.append(
                {"Origin", originHeader.replace("PORT", QByteArray::number(service.httpPort))});
        if (credentials == 3) {
            // A cookie of the right form under another key.
            QByteArray forged = cookie;
            forged[forged.size() - 2] = forged[forged.size() - 2] == 'A' ? 'B' : 'A';
            headers.append({"Cookie", "ringside_operator=" + forged});
            headers.append({"X-CSRF-Token", csrf});
        } else if (credentials >= 1) {
            headers.append({"Cookie", "ringside_operator=" + cookie});
        }
        if (credentials == 2)
            headers.append({"X-CSRF-Token", csrf});
        const Answer answer = http(service.httpPort, "POST", path, headers, body);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.json()["error"].toString(), error);
        // Nothing reached either setup; the next right command does, alone.
        QVERIFY(command(service, "/api/stations/Setup%203/new-series", "{}", cookie, csrf).status ==
                200);
        QVERIFY(setup3.waitFor("newSeries\n"));
        QCOMPARE(setup3.take(), QByteArray("newSeries\n"));
        QCOMPARE(setup4.take(), QByteArray());
    }

    // In headless Chromium: the operator signs in on the board (a wrong key first), types
    // four names on a tile and sets them; the setup gets them, the board shows them as text.
    void operatorSetsNamesOnTheBoard()
    {
        // The board itself comes with the venue pages; without them there is nothing to sign
        // in on.
        if (service.get("/venue").status == 404 ||
            service.get("/static/venue-operator.js").status == 404)
            QSKIP("this service has no venue board");
        setup3.take();
        setup3.received.clear();
        QProcess page;
        page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString screenshot = QDir::currentPath() + "/operatorboard.png";
        page.start("node", {QStringLiteral(OPERATORBOARD_JS),
                            QStringLiteral("http://127.0.0.1:%1/venue").arg(service.httpPort),
                            keyFile, "Setup 3", screenshot});
        QVERIFY(page.waitForFinished(90000));
        const QByteArray output = page.readAllStandardOutput();
        QVERIFY2(page.exitCode() == 0, output.constData());
        qInfo("screenshot: %s; shown: %s", qPrintable(screenshot), output.trimmed().constData());
        const QJsonObject shown = QJsonDocument::fromJson(output).object();
        QCOMPARE(shown["wrong"].toString(), QString("Wrong key."));
        QCOMPARE(shown["said"].toString(), QString("Names set."));
        QCOMPARE(shown["signedIn"].toString(), QString("signed-in"));
        QCOMPARE(shown["controlled"].toArray(), QJsonArray{"Setup 4"});
        QCOMPARE(shown["forms"].toArray(), QJsonArray{"Setup 3"});
        QCOMPARE(shown["fields"].toArray(), (QJsonArray{"Ann", "Bo", "Zoë", "<b>Di</b>"}));
        QCOMPARE(shown["bold"].toInt(), 0);
        QCOMPARE(shown["violations"].toArray(), QJsonArray());
        QVERIFY(setup3.waitFor("names\nAnn\nBo\nZoë\n<b>Di</b>\n"));
        QCOMPARE(setup3.take(), QByteArray("names\nAnn\nBo\nZoë\n<b>Di</b>\n"));
    }

    // Two setups naming one station: the one heard from last holds it.
    void stationGoesToTheSetupHeardLast()
    {
        Setup first, second;
        QVERIFY(first.connect(service, "Setup 6", true));
        QVERIFY(onBoard("Setup 6", true));
        QVERIFY(second.connect(service, "Setup 6", true));
        const QByteArray body = "{\"names\":[\"a\",\"b\",\"c\",\"d\"]}";
        QCOMPARE(command(service, "/api/stations/Setup%206/names", body, cookie, csrf).status, 200);
        QVERIFY(second.waitFor("names\na\nb\nc\nd\n"));
        QCOMPARE(first.take(), QByteArray());
        // The first one speaks again: it holds the station now.
        first.socket.write("name\np1\nEve\n");
        QVERIFY(first.socket.waitForBytesWritten(5000));
        QVERIFY(QTest::qWaitFor(
            [&] {
                return command(service, "/api/stations/Setup%206/new-series", "{}", cookie, csrf)
                               .status == 200 &&
                       first.take().contains("newSeries\n");
            },
            15000));
    }

    // A station whose setup went away answers that it is not connected.
    void goneStationIsNotConnected()
    {
        Setup setup5;
        QVERIFY(setup5.connect(service, "Setup 5", true));
        QVERIFY(onBoard("Setup 5", true));
        setup5.socket.disconnectFromHost();
        QVERIFY(onBoard("Setup 5", false));
        const Answer answer = command(service, "/api/stations/Setup%205/names",
                                      "{\"names\":[\"a\",\"b\",\"c\",\"d\"]}", cookie, csrf);
        QCOMPARE(answer.status, 409);
        QCOMPARE(answer.json()["error"].toString(), QString("Setup 5 is not connected"));
    }

    // A wrong key is answered after a delay; a run of them from one address is refused for
    // a while, the right key too, while other addresses sign in.
    void wrongKeysAreSlowedAndRefused()
    {
        const QHostAddress guesser("127.0.0.3");
        auto guess = [&](const QByteArray& key) {
            return http(
                service.httpPort, "POST", "/venue/sign-in",
                {{"Origin", origin(service.httpPort)}, {"Content-Type", "application/json"}},
                "{\"key\":\"" + key + "\"}", guesser);
        };
        QElapsedTimer timer;
        timer.start();
        const Answer first = guess("wrong");
        QCOMPARE(first.status, 403);
        QCOMPARE(first.json()["error"].toString(), QString("wrong operator key"));
        QVERIFY2(timer.elapsed() >= 900, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(first.headers.value("set-cookie").isEmpty());

        // Eleven more at once: beyond ten a minute (or beyond the delays held at once)
        // they are refused without being looked at.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        const QByteArray body = "{\"key\":\"wrong\"}";
        for (int i = 0; i < 11; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(sockets.back()->bind(guesser));
            sockets.back()->connectToHost(QHostAddress::LocalHost, service.httpPort);
            QVERIFY(sockets.back()->waitForConnected(5000));
            sockets.back()->write("POST /venue/sign-in HTTP/1.1\r\nConnection: close\r\nHost: "
                                  "127.0.0.1:" +
                                  QByteArray::number(service.httpPort) +
                                  "\r\nOrigin: " + origin(service.httpPort) +
                                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        QMap<QByteArray, int> statuses;
        for (auto& socket : sockets) {
            QByteArray raw;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    raw += socket->readAll();
                    return raw.contains("\r\n\r\n");
                },
                20000));
            statuses[raw.mid(9, 3)]++;
        }
        QCOMPARE(statuses.value("200"), 0);
        QVERIFY2(statuses.value("429") >= 2, qPrintable(QString::number(statuses.value("429"))));
        QCOMPARE(statuses.value("403") + statuses.value("429"), 11);

        const Answer refused = guess(Key);
        QCOMPARE(refused.status, 429);
        QVERIFY(refused.headers.value("retry-after").toInt() > 0);
        QVERIFY(refused.headers.value("set-cookie").isEmpty());
        QByteArray otherCookie, otherToken;
        QVERIFY(signIn(service, &otherCookie, &otherToken, QHostAddress("127.0.0.4")));

        // The log tells who was refused, never the key.
        QByteArray log;
        QVERIFY(QTest::qWaitFor(
            [&] {
                log += service.process.readAllStandardOutput();
                return log.contains("\"reason\":\"too many sign-ins");
            },
            5000));
        QVERIFY(log.contains("\"peer\":\"127.0.0.3\""));
        QVERIFY(!log.contains(Key));
        QVERIFY(!log.contains(cookie));
    }

    // A second service on the same SQLite file cannot reach the first one's setups.
    void anotherProcessOnSqliteAnswersHeld()
    {
        ServiceProcess second;
        QVERIFY(second.start(folder.filePath("series.sqlite"), {"--operator-key-file", keyFile}));
        QByteArray otherCookie, otherToken;
        QVERIFY(signIn(second, &otherCookie, &otherToken));
        const Answer answer =
            command(second, "/api/stations/Setup%203/names",
                    "{\"names\":[\"a\",\"b\",\"c\",\"d\"]}", otherCookie, otherToken);
        QCOMPARE(answer.status, 409);
        QCOMPARE(answer.json()["error"].toString(), QString("held by another service"));
        // The first service's session is good on the second, which shares the key.
        const Answer session = http(second.httpPort, "GET", "/api/venue/session",
                                    {{"Cookie", "ringside_operator=" + cookie}});
        QCOMPARE(session.json()["signedIn"].toBool(), true);
    }

    // Two services on one PostgreSQL: a command posted to one reaches the setup connected
    // to the other, which confirms it.
    void commandCrossesServicesOnPostgres()
    {
        PostgresCluster postgres;
        if (!postgres.start())
            QSKIP(qPrintable("PostgreSQL cannot run here: " + postgres.why()));
        const QString db = postgres.createDatabase("operator");
        QVERIFY(!db.isEmpty());
        ServiceProcess a, b;
        QVERIFY(a.start(db + "?application_name=statsd-a", {"--operator-key-file", keyFile}));
        QVERIFY(b.start(db + "?application_name=statsd-b", {"--operator-key-file", keyFile}));
        Setup setup7, setup8;
        QVERIFY(setup7.connect(a, "Setup 7", true));
        QVERIFY(setup8.connect(a, "Setup 8", false));
        auto pg = [&](const QString& statement) { return postgres.value("operator", statement); };
        QVERIFY(stationConnected(pg, "Setup 7", true));
        QVERIFY(stationConnected(pg, "Setup 8", true));
        QByteArray cookieA, tokenA;
        QVERIFY(signIn(a, &cookieA, &tokenA));
        setup7.take();
        setup7.received.clear();
        // Signed in on A, sent to B: the session holds on every service with the key.
        Answer answer = command(b, "/api/stations/Setup%207/names",
                                "{\"names\":[\"Ann\",\"Bo\",\"Cy\",\"Di\"]}", cookieA, tokenA);
        QCOMPARE(answer.status, 200);
        QVERIFY(setup7.waitFor("names\nAnn\nBo\nCy\nDi\n", 1000));
        answer = command(b, "/api/stations/Setup%208/new-series", "{}", cookieA, tokenA);
        QCOMPARE(answer.status, 409);
        QCOMPARE(answer.json()["error"].toString(), QString("controlled at the setup"));
        QCOMPARE(setup8.take(), QByteArray());
        QCOMPARE(setup7.take(), QByteArray("names\nAnn\nBo\nCy\nDi\n"));

        // A holding service that is gone without a word (killed) answers no more: the
        // station is idle once its heartbeat stops, and meanwhile the wait ends at 504.
        a.kill();
        answer = command(b, "/api/stations/Setup%207/new-series", "{}", cookieA, tokenA);
        QVERIFY2(answer.status == 504 || answer.status == 409, answer.body.constData());
        // The row says live until its heartbeat is 10 s old: meanwhile the wait ends.
        QCOMPARE(answer.json()["error"].toString(),
                 answer.status == 504 ? QString("the service holding Setup 7 did not answer")
                                      : QString("Setup 7 is not connected"));
    }
};

QTEST_MAIN(StatsdOperatorTest)
#include "tst_statsdoperator.moc"
