// The service's overlay feed with the real service: setups that name their station over the
// line protocol, and WebSocket clients of that station that follow its series, a Reset, a
// second setup taking the station over, and a restart of the service.
#include "statsd/tests/ServiceProcess.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

namespace {

// A page's share of a station: it keeps the state a snapshot and the frames after it build
// (the figures it needs), and opens again by itself whenever the link ends, as the overlay
// pages do.
class StationClient : public QObject
{
public:
    StationClient(quint16 port, const QString& station, const QByteArray& origin = {})
    {
        url = QUrl(QStringLiteral("ws://127.0.0.1:%1/stations/%2")
                       .arg(port)
                       .arg(QString::fromLatin1(QUrl::toPercentEncoding(station))));
        QObject::connect(&socket, &QWebSocket::textMessageReceived, this,
                         [this](const QString& text) { take(text); });
        QObject::connect(&socket, &QWebSocket::disconnected, this, [this] {
            ++closes;
            if (reconnect)
                QTimer::singleShot(200, this, [this] { open(); });
        });
        request = QNetworkRequest(url);
        if (!origin.isEmpty())
            request.setRawHeader("Origin", origin);
        open();
    }
    void open() { socket.open(request); }

    QString id() const { return state["id"].toString(); }
    QString name(int port) const
    {
        return state["players"].toArray()[port - 1].toObject()["name"].toString();
    }
    double figure(int port, const QString& key) const
    {
        return state["players"]
            .toArray()[port - 1]
            .toObject()["figures"]
            .toObject()[key]
            .toDouble();
    }

    QWebSocket socket;
    QJsonObject state;
    int snapshots = 0;
    int closes = 0;
    bool reconnect = true;
    QStringList events;
    QString fault;

private:
    void take(const QString& text)
    {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        if (frame["type"] == "snapshot") {
            state = frame;
            ++snapshots;
            return;
        }
        if (frame["seq"].toInt() != state["seq"].toInt() + 1)
            fault = "a gap before frame " + QString::number(frame["seq"].toInt());
        state["seq"] = frame["seq"];
        for (const QJsonValue& value : frame["changes"].toArray()) {
            const QJsonObject change = value.toObject();
            if (change.contains("event")) {
                events << change["event"].toString();
                if (change["event"] == "attach" || change["event"] == "detach")
                    state["attached"] = change["event"] == "attach";
                continue;
            }
            const QString key = change["key"].toString();
            if (change.contains("port")) {
                QJsonArray players = state["players"].toArray();
                QJsonObject player = players[change["port"].toInt() - 1].toObject();
                if (key == "name" || key == "character") {
                    player[key] = change["value"];
                } else {
                    QJsonObject figures = player["figures"].toObject();
                    figures[key] = change["value"];
                    player["figures"] = figures;
                }
                players[change["port"].toInt() - 1] = player;
                state["players"] = players;
            } else if (key == "id" || key == "link" || key == "score") {
                state[key] = change["value"];
            }
        }
    }

    QUrl url;
    QNetworkRequest request;
};

QByteArray station(const QByteArray& name)
{
    return "update\nnull\nstation\n" + name + "\n";
}

} // namespace

class StatsdFeedTest : public QObject
{
    Q_OBJECT

private slots:
    void aStationIsFollowedThroughItsSeries()
    {
        QTemporaryDir folder;
        ServiceProcess service;
        QVERIFY(service.start(folder.filePath("series.sqlite"), {"--write-interval", "50"}));
        QVERIFY(service.feedPort != 0);

        QTcpSocket setup;
        const QString first = service.connectClient(setup);
        QVERIFY(!first.isEmpty());
        setup.write(station("Setup 3") + "name\np1\nAnn\nname\np2\nBo\n" +
                    "update\nnull\nstage\nBattlefield\nupdate\np1\ncharacter\nFox\n");

        StationClient page(service.feedPort, "Setup 3");
        QVERIFY(QTest::qWaitFor([&] { return page.snapshots == 1; }, 15000));
        // The series may be written after the snapshot: it comes in frames then.
        QVERIFY(QTest::qWaitFor([&] { return page.id() == first && page.name(2) == "Bo"; }, 15000));
        QVERIFY(page.state["link"].toString().endsWith("/series/" + first));

        setup.write("update\np1\ndamage\n47.500000\n");
        QVERIFY(QTest::qWaitFor([&] { return page.figure(1, "damage") == 47; }, 15000));

        // A Reset: the same setup goes on with a new series, the page with it.
        setup.write("reset\n");
        QByteArray lines;
        QVERIFY(QTest::qWaitFor(
            [&] {
                lines += setup.readAll();
                return lines.contains("id\n");
            },
            15000));
        const QByteArrayList said = lines.mid(lines.indexOf("id\n")).split('\n');
        const QString second = QString::fromLatin1(said.value(1));
        QVERIFY(!second.isEmpty() && second != first);
        setup.write("update\np1\ndamage\n3.000000\n");
        QVERIFY(QTest::qWaitFor([&] { return page.id() == second; }, 15000));
        QVERIFY(page.events.contains("reset"));
        QCOMPARE(page.name(1), QString("Ann")); // the names stay across a Reset

        // Another Ringside names the station: it holds it now.
        QTcpSocket other;
        const QString third = service.connectClient(other);
        other.write(station("Setup 3") + "name\np1\nCy\n");
        QVERIFY(QTest::qWaitFor([&] { return page.id() == third && page.name(1) == "Cy"; }, 15000));
        QCOMPARE(page.events.count("reset"), 2);
        QCOMPARE(page.fault, QString());
        QCOMPARE(page.snapshots, 1);
        QVERIFY(page.state["attached"].toBool());

        // A station nobody names: an empty snapshot, not an error.
        StationClient nobody(service.feedPort, "Setup 9");
        QVERIFY(QTest::qWaitFor([&] { return nobody.snapshots == 1; }, 15000));
        QCOMPARE(nobody.id(), QString());
    }

    void placesAndOriginsAreBounded()
    {
        QTemporaryDir folder;
        ServiceProcess service;
        QVERIFY(service.start(folder.filePath("series.sqlite"),
                              {"--feed-origins", "https://overlays.example"}));
        // Places: 64 from one address; the next is told why and closed.
        std::vector<std::unique_ptr<StationClient>> places;
        for (int i = 0; i < 64; ++i) {
            places.push_back(std::make_unique<StationClient>(service.feedPort, "S"));
            places.back()->reconnect = false;
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(places.begin(), places.end(),
                                   [](const auto& place) { return place->snapshots == 1; });
            },
            15000));
        StationClient refused(service.feedPort, "S");
        refused.reconnect = false;
        QTRY_COMPARE_WITH_TIMEOUT(refused.closes, 1, 15000);
        QCOMPARE(refused.snapshots, 0);
        QCOMPARE(refused.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QCOMPARE(refused.socket.closeReason(),
                 QString("Too many feed clients from one address: at most 64"));
        places.clear();

        for (const QByteArray& origin :
             {QByteArray("http://evil.example"), QByteArray("http://127.0.0.1.evil.example")}) {
            QTcpSocket raw;
            raw.connectToHost(QHostAddress::LocalHost, service.feedPort);
            QVERIFY(raw.waitForConnected(15000));
            raw.write("GET /stations/S HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\nOrigin: " +
                      origin + "\r\n\r\n");
            QByteArray answer;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    answer += raw.readAll();
                    return answer.contains("\r\n");
                },
                15000));
            QVERIFY2(answer.startsWith("HTTP/1.1 403"), answer.constData());
        }
        // The service's own overlay pages, a listed origin.
        for (const QByteArray& origin : {"http://127.0.0.1:" + QByteArray::number(service.httpPort),
                                         QByteArray("https://overlays.example")}) {
            StationClient page(service.feedPort, "S", origin);
            QVERIFY2(QTest::qWaitFor([&] { return page.snapshots == 1; }, 15000),
                     origin.constData());
        }
        // A client that floods pings and never reads the pongs is given up once the service
        // owes it more than a mebibyte; a page beside it goes on.
        StationClient beside(service.feedPort, "S");
        QVERIFY(QTest::qWaitFor([&] { return beside.snapshots == 1; }, 15000));
        QTcpSocket flood;
        flood.setReadBufferSize(4096);
        flood.connectToHost(QHostAddress::LocalHost, service.feedPort);
        QVERIFY(flood.waitForConnected(15000));
        flood.write("GET /stations/S HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\n\r\n");
        // A masked ping of 125 bytes (the mask all zeros), a thousand at a time.
        const QByteArray ping = QByteArray("\x89\xfd\0\0\0\0", 6) + QByteArray(125, '\0');
        const QByteArray pings = ping.repeated(1000);
        qint64 sent = 0;
        const bool givenUp = QTest::qWaitFor(
            [&] {
                if (flood.state() != QAbstractSocket::ConnectedState)
                    return true;
                if (flood.bytesToWrite() < 1024 * 1024 && sent < 200 * 1024 * 1024)
                    sent += flood.write(pings);
                return false;
            },
            30000);
        QVERIFY2(givenUp, qPrintable(QString::number(sent)));
        QVERIFY(beside.socket.state() == QAbstractSocket::ConnectedState);
        StationClient after(service.feedPort, "S");
        QVERIFY(QTest::qWaitFor([&] { return after.snapshots == 1; }, 15000));

        // The overlay pages themselves, read-only, with a policy that lets them reach the feed.
        const ServiceProcess::Reply overlay = service.get("/overlays/scoreboard.html");
        QCOMPARE(overlay.status, 200);
        QVERIFY(overlay.body.contains("feed.js"));
        QVERIFY(overlay.headers.value("content-security-policy").contains("connect-src ws: wss:"));
        QCOMPARE(service.get("/overlays/../main.cpp").status, 404);
        QCOMPARE(service.get("/overlays/missing.html").status, 404);
    }

    void aRestartedServiceIsFollowedAgain()
    {
        QTemporaryDir folder;
        const QString database = folder.filePath("series.sqlite");
        ServiceProcess service;
        QVERIFY(service.start(database, {"--write-interval", "50"}));
        const QStringList ports = {"--port",      QString::number(service.tcpPort),
                                   "--http-port", QString::number(service.httpPort),
                                   "--feed-port", QString::number(service.feedPort)};
        QTcpSocket setup;
        const QString first = service.connectClient(setup);
        setup.write(station("Setup 1") + "name\np1\nAnn\n");
        StationClient page(service.feedPort, "Setup 1");
        QVERIFY(QTest::qWaitFor([&] { return page.id() == first; }, 15000));

        service.kill();
        QVERIFY(QTest::qWaitFor([&] { return page.closes == 1; }, 15000));
        ServiceProcess again;
        QVERIFY(again.start(database, ports + QStringList{"--write-interval", "50"}));
        // The page opens again by itself and gets the station's series from the database; the
        // setup, back too, plays a new one there.
        QVERIFY(QTest::qWaitFor([&] { return page.snapshots == 2; }, 15000));
        QCOMPARE(page.id(), first);
        QTcpSocket back;
        const QString second = again.connectClient(back);
        back.write(station("Setup 1") + "name\np1\nAnn\n");
        QVERIFY(QTest::qWaitFor([&] { return page.id() == second; }, 15000));
        QVERIFY(page.state["attached"].toBool());
        page.reconnect = false;
    }
};

QTEST_MAIN(StatsdFeedTest)
#include "tst_statsdfeed.moc"
