#include "statsd/tests/PostgresCluster.h"
#include "statsd/tests/ServiceProcess.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtTest>
#include <functional>
#include <memory>

// The venue board's JSON and its live stream, with the service run as users run it and the
// setups played by the test over the line protocol. On PostgreSQL the setups send to one
// service and the board is read from another sharing the database.
class TestStatsdBoard : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    std::unique_ptr<PostgresCluster> postgres;

    // The board's event stream: every board it sent, newest last.
    class Events
    {
    public:
        Events(QNetworkAccessManager& manager, quint16 port)
        {
            reply.reset(manager.get(QNetworkRequest(
                QUrl(QStringLiteral("http://127.0.0.1:%1/api/venue/events").arg(port)))));
            QObject::connect(reply.get(), &QNetworkReply::readyRead, [this] {
                buffer += reply->readAll();
                for (int end; (end = buffer.indexOf("\n\n")) >= 0;) {
                    const QByteArray event = buffer.left(end);
                    buffer.remove(0, end + 2);
                    for (const QByteArray& line : event.split('\n')) {
                        if (line.startsWith("data: "))
                            boards << QJsonDocument::fromJson(line.mid(6)).object();
                    }
                }
            });
        }
        ~Events() { reply->abort(); }

        // Waits for a board on which `ready` holds of the named station; its entry then.
        QJsonObject waitFor(const QString& name, std::function<bool(const QJsonObject&)> ready)
        {
            QJsonObject found;
            (void)QTest::qWaitFor(
                [&] {
                    if (boards.isEmpty())
                        return false;
                    for (const QJsonValue station : boards.last()["stations"].toArray()) {
                        if (station["name"].toString() == name && ready(station.toObject())) {
                            found = station.toObject();
                            return true;
                        }
                    }
                    return false;
                },
                15000);
            return found;
        }

        QList<QJsonObject> boards;

    private:
        std::unique_ptr<QNetworkReply> reply;
        QByteArray buffer;
    };

    static void send(QTcpSocket& socket, const QByteArray& lines)
    {
        socket.write(lines);
        QVERIFY(socket.waitForBytesWritten(5000));
    }

    static QStringList texts(const QJsonValue& array)
    {
        QStringList list;
        for (const QJsonValue value : array.toArray())
            list << value.toString();
        return list;
    }

private slots:
    void board_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

    // The board lists every station in natural order with what its setup plays now, and its
    // stream follows each change: a figure, a Reset's new series, a setup that leaves.
    void board()
    {
        QFETCH(QString, kind);
        QString db = folder.filePath("board.sqlite");
        if (kind == "postgresql") {
            postgres = std::make_unique<PostgresCluster>();
            if (!postgres->start())
                QSKIP(qPrintable("PostgreSQL cannot run here: " + postgres->why()));
            db = postgres->createDatabase("board");
        }
        ServiceProcess intake, pages;
        QVERIFY(intake.start(db));
        ServiceProcess* viewer = &intake;
        if (kind == "postgresql") {
            QVERIFY(pages.start(db));
            viewer = &pages;
        }
        QCOMPARE(viewer->get("/api/venue").json()["stations"].toArray().size(), 0);

        // A station's and a player's name are whatever the setup sent: markup is text.
        const QString hostile = "<img src=x onerror=alert(1)>";
        QTcpSocket ten, two;
        const QString idTen = intake.connectClient(ten);
        const QString idTwo = intake.connectClient(two);
        send(ten, "update\nnull\nstation\nSetup 10\nupdate\nnull\nremoteControl\n1\n"
                  "name\np1\n<b>Ann</b>\nname\np2\nBo\nupdate\np1\ncharacter\nFox\n"
                  "update\np1\nstocks\n4.000000\nupdate\nnull\nstage\nBattlefield\n"
                  "scores\n1 - 0\n");
        send(two, "update\nnull\nstation\n" + hostile.toUtf8() +
                      "\nupdate\nnull\nstation\n"
                      "Setup 2\nname\np3\nCy\n");

        QNetworkAccessManager manager;
        Events events(manager, viewer->httpPort);
        QJsonObject tile = events.waitFor("Setup 10", [](const QJsonObject& s) {
            return s["stage"] == "Battlefield" && s["score"] == "1 - 0";
        });
        QCOMPARE(tile["live"].toBool(), true);
        QCOMPARE(tile["series"].toString(), idTen);
        QCOMPARE(tile["link"].toString(), "/series/" + idTen);
        QCOMPARE(texts(tile["names"]), (QStringList{"<b>Ann</b>", "Bo", "", ""}));
        QCOMPARE(texts(tile["characters"]), (QStringList{"Fox", "", "", ""}));
        QCOMPARE(tile["stocks"].toArray(),
                 (QJsonArray{4, QJsonValue(), QJsonValue(), QJsonValue()}));
        QCOMPARE(tile["game"].toInt(), 1);
        QCOMPARE(tile["remoteControl"].toBool(), true);
        const double sinceSeen =
            QDateTime::currentMSecsSinceEpoch() - tile["lastSeenMs"].toDouble();
        QVERIFY2(sinceSeen >= -1000 && sinceSeen < 15000, qPrintable(QString::number(sinceSeen)));

        // The renamed station is listed by its last name only; the order is natural.
        const QJsonObject board = viewer->get("/api/venue").json();
        QStringList names;
        for (const QJsonValue station : board["stations"].toArray())
            names << station["name"].toString();
        QCOMPARE(names, (QStringList{"Setup 2", "Setup 10"}));
        QCOMPARE(board["stations"][0]["series"].toString(), idTwo);
        QCOMPARE(board["stations"][0]["remoteControl"].toBool(), false);
        QCOMPARE(board["stations"][0]["live"].toBool(), true);

        // A figure and a game reach the stream.
        send(ten, "update\np1\nstocks\n3.000000\nnewRound\nupdate\nnull\nstage\nDream Land\n");
        tile = events.waitFor("Setup 10", [](const QJsonObject& s) { return s["game"] == 2; });
        QCOMPARE(tile["stage"].toString(), QString("Dream Land"));
        QCOMPARE(tile.value("stocks").toArray().at(0),
                 QJsonValue()); // none reported in the new game yet

        // A Reset: the station plays the new series.
        send(ten, "reset\nupdate\np1\nstocks\n2.000000\n");
        tile = events.waitFor("Setup 10", [&](const QJsonObject& s) {
            return s["series"] != idTen && s["stocks"][0] == 2;
        });
        QCOMPARE(tile["game"].toInt(), 1);
        QCOMPARE(texts(tile["names"]).value(0), QString("<b>Ann</b>"));
        QCOMPARE(tile["live"].toBool(), true);
        QCOMPARE(viewer->get(tile["link"].toString()).status, 200);

        // The setup leaves: its station stays on the board, idle, with its last series.
        const QString last = tile["series"].toString();
        ten.disconnectFromHost();
        tile = events.waitFor("Setup 10", [](const QJsonObject& s) { return !s["live"].toBool(); });
        QCOMPARE(tile["series"].toString(), last);
        QCOMPARE(tile["live"].toBool(), false);
    }

    // The board's streams take the live pages' places: beyond the bound from one address a
    // viewer is answered 503 (its page then polls), and a closed stream gives its place back.
    void boardStreamsAreBounded()
    {
        ServiceProcess service;
        QVERIFY(service.start(folder.filePath("bounded.sqlite"), {"--streams-per-peer", "2"}));
        QNetworkAccessManager manager;
        auto first = std::make_unique<Events>(manager, service.httpPort);
        Events second(manager, service.httpPort);
        QTRY_COMPARE_WITH_TIMEOUT(service.get("/api/metrics").json()["streams"].toInt(), 2, 15000);
        const ServiceProcess::Reply refused = service.get("/api/venue/events");
        QCOMPARE(refused.status, 503);
        QCOMPARE(refused.headers.value("retry-after"), QByteArray("10"));
        QCOMPARE(service.get("/api/venue").status, 200);
        first.reset();
        QTRY_COMPARE_WITH_TIMEOUT(service.get("/api/metrics").json()["streams"].toInt(), 1, 15000);
    }

    // The board answers 503 when its database is away, never an empty room.
    void databaseAwayIsSaid()
    {
        if (!postgres)
            QSKIP("needs the PostgreSQL of the case before");
        const QString db = postgres->createDatabase("away");
        ServiceProcess service;
        QVERIFY(service.start(db));
        QCOMPARE(service.get("/api/venue").status, 200);
        QVERIFY(postgres->pause());
        // An answer read within the last second may still be given; then 503.
        QTRY_COMPARE_WITH_TIMEOUT(service.get("/api/venue").status, 503, 20000);
        QCOMPARE(service.get("/api/venue/events").status, 503);
        QVERIFY(postgres->resume());
        QTRY_COMPARE_WITH_TIMEOUT(service.get("/api/venue").status, 200, 20000);
    }
};

QTEST_GUILESS_MAIN(TestStatsdBoard)
#include "tst_statsdboard.moc"
