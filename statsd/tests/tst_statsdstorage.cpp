#include "statsd/storage/DatabaseConnection.h"
#include "statsd/storage/StationReader.h"
#include "statsd/tests/PostgresCluster.h"
#include "statsd/tests/ServiceProcess.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>
#include <csignal>
#include <memory>
#include <sys/types.h>

// The service's database: a stopped or killed service, started again, serves every earlier
// series; two services on one database serve each other's series. Each case runs on SQLite
// and on a throwaway PostgreSQL cluster (skipped where PostgreSQL cannot run).
class TestStatsdStorage : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    std::unique_ptr<PostgresCluster> postgres;
    bool postgresTried = false;
    int databases = 0;

    // A fresh database of the row's kind; skips the row when PostgreSQL is not at hand.
    QString database()
    {
        QFETCH(QString, kind);
        ++databases;
        if (kind == "sqlite")
            return folder.filePath(QStringLiteral("series-%1/series.sqlite").arg(databases));
        if (!postgresTried) {
            postgresTried = true;
            postgres = std::make_unique<PostgresCluster>();
            if (!postgres->start()) {
                qWarning("PostgreSQL: %s", qPrintable(postgres->why()));
                postgres.reset();
            }
        }
        if (!postgres)
            return QString();
        return postgres->createDatabase(QStringLiteral("series%1").arg(databases));
    }

    // Runs one statement in the row's database on a connection of the test's own: the first
    // column of the first row as text, "" for a statement without rows, null on failure.
    QString sql(const QString& db, const QString& statement)
    {
        QFETCH(QString, kind);
        if (kind != "sqlite") {
            const QString name = QUrl(db).path().mid(1);
            if (statement.startsWith("SELECT"))
                return postgres->value(name, statement);
            return postgres->sql(name, statement) ? QString("") : QString();
        }
        QString result;
        {
            QSqlDatabase connection = QSqlDatabase::addDatabase("QSQLITE", "test");
            connection.setDatabaseName(db);
            QSqlQuery query(connection);
            if (connection.open() && query.exec(statement))
                result = query.next() ? query.value(0).toString() : QString("");
        }
        QSqlDatabase::removeDatabase("test");
        return result;
    }

    static void send(QTcpSocket& socket, const QByteArray& lines)
    {
        socket.write(lines);
        socket.waitForBytesWritten(5000);
    }

    // A series of two games: names, figures of both games, the stage and the score.
    static QByteArray twoGames(const QByteArray& first)
    {
        return "name\np1\n" + first +
               "\nname\np2\nBo \xc3\xa9\n" // UTF-8 in a name
               "update\np1\ncharacter\nFox\nupdate\np1\nkills\n2.000000\n"
               "update\np2\nstocks\n1.000000\nupdate\nnull\nstage\nBattlefield\n"
               "update\nnull\nseconds\n60\nupdate\np1\nactions\n90.000000\n"
               "update\nnull\nseconds\n61\nscores\n1 - 0 \nnewRound\n"
               "update\nnull\nstage\nDream Land\nupdate\np2\ndamage\n47.250000\n"
               "update\nnull\nseconds\n30\n";
    }

    static void checkTwoGames(const QJsonObject& series, const QString& first)
    {
        QCOMPARE(series["names"].toArray().at(0).toString(), first);
        QCOMPARE(series["names"].toArray().at(1).toString(), QString::fromUtf8("Bo \xc3\xa9"));
        QCOMPARE(series["scores"].toString(), QString("1 - 0 "));
        QCOMPARE(series["rounds"].toInt(), 1);
        const QJsonArray games = series["games"].toArray();
        QCOMPARE(games.size(), 2);
        QCOMPARE(games[0]["stage"].toString(), QString("Battlefield"));
        QCOMPARE(games[0]["seconds"].toInt(), 61);
        const QJsonArray players = games[0]["players"].toArray();
        QCOMPARE(players.size(), 4);
        QCOMPARE(players[0]["character"].toString(), QString("Fox"));
        QCOMPARE(players[0]["kills"].toDouble(), 2.0);
        QCOMPARE(players[0]["apm"].toDouble(), 90.0 / (61 / 60.0));
        QCOMPARE(players[1]["deaths"].toDouble(), 3.0);
        QCOMPARE(games[1]["stage"].toString(), QString("Dream Land"));
        QCOMPARE(games[1]["players"].toArray()[1].toObject()["damage"].toDouble(), 47.25);
    }

    // Whether a series holds the whole of twoGames(): its last message, the second game's
    // second 30, came after everything else.
    static bool holdsTwoGames(const QJsonObject& series)
    {
        const QJsonArray games = series["games"].toArray();
        return games.size() == 2 && games[1]["seconds"].toInt() == 30;
    }

    // The figures that follow from the second game's last reported second, 30.
    static void checkCurrentSecond(const QJsonObject& series)
    {
        const QJsonArray games = series["games"].toArray();
        QCOMPARE(games[1]["seconds"].toInt(), 30);
        QCOMPARE(games[1]["players"].toArray()[1].toObject()["dpm"].toDouble(), 47.25 * 2);
        // The plot holds the current game's one sample.
        QCOMPARE(series["plot"]["game"].toInt(), 2);
        QCOMPARE(series["plot"]["seconds"].toArray(), QJsonArray{30});
        QCOMPARE(series["plot"]["damage"].toArray()[1].toArray(), QJsonArray{47.25});
    }

private slots:
    // A test that failed while the database was stopped leaves it running for the next.
    void cleanup()
    {
        if (postgres && !postgres->isRunning())
            QVERIFY(postgres->resume());
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sqlite") << "sqlite";
        QTest::newRow("postgresql") << "postgresql";
    }

    void restartKeepsEverySeries_data() { kinds_data(); }
    void restartKeepsEverySeries()
    {
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        QStringList ids;
        {
            ServiceProcess service;
            QVERIFY(service.start(db));
            QTcpSocket a, b;
            ids << service.connectClient(a) << service.connectClient(b);
            QVERIFY(!ids[0].isEmpty() && !ids[1].isEmpty());
            send(a, twoGames("Ann"));
            send(b, twoGames("Cy"));
            // One client leaves, the other is still connected when the service stops.
            a.disconnectFromHost();
            QVERIFY(service
                        .waitForSeries(ids[0],
                                       [](const QJsonObject& s) {
                                           return s["games"].toArray().size() == 2 &&
                                                  !s["live"].toBool();
                                       })["id"]
                        .toString() == ids[0]);
            QVERIFY(service.stop());
        }
        ServiceProcess again;
        QVERIFY(again.start(db));
        for (int i = 0; i < 2; ++i) {
            const QJsonObject series = again.get("/api/series/" + ids[i]).json();
            checkTwoGames(series, i == 0 ? "Ann" : "Cy");
            checkCurrentSecond(series);
            QVERIFY(!series["live"].toBool());
        }
        QStringList listed;
        for (const QJsonValue& s : again.get("/api/series").json()["series"].toArray())
            listed << s["id"].toString();
        QVERIFY(listed.contains(ids[0]) && listed.contains(ids[1]));
        QCOMPARE(again.get("/series/" + ids[1]).status, 200);
    }

    // A killed service (SIGKILL) loses at most the last batch: what was written before is
    // all there.
    void killLosesAtMostTheLastBatch_data() { kinds_data(); }
    void killLosesAtMostTheLastBatch()
    {
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        QString id;
        {
            ServiceProcess service;
            // The test says how often the service writes, and waits for the write itself.
            QVERIFY(service.start(db, {"--write-interval", "50"}));
            QTcpSocket client;
            id = service.connectClient(client);
            send(client, twoGames("Ann"));
            // Written: the pages read the database, never the service's memory.
            QTRY_VERIFY_WITH_TIMEOUT(holdsTwoGames(service.get("/api/series/" + id).json()), 15000);
            // Sent right before the kill: may be lost, and must not break what came before.
            for (int second = 31; second < 40; ++second)
                send(client, "update\nnull\nseconds\n" + QByteArray::number(second) + "\n");
            service.kill();
        }
        ServiceProcess again;
        QVERIFY(again.start(db));
        const ServiceProcess::Reply reply = again.get("/api/series/" + id);
        QVERIFY2(reply.status == 200, reply.body.constData());
        const QJsonObject series = reply.json();
        const qint64 seconds = series["games"].toArray().at(1)["seconds"].toInt();
        QVERIFY2(seconds >= 30 && seconds <= 39, qPrintable(QString::number(seconds)));
        // Whatever of the last batch survived, everything before it is whole.
        checkTwoGames(series, "Ann");
    }

    // The service writes at the interval it is given. With a minute, a message it took is not
    // in the database after the service's first heartbeat (3 s; it closes a series a killed
    // service left open), which a service writing every 300 ms has written by then; the end
    // writes it.
    void writesAtTheIntervalGiven_data() { kinds_data(); }
    void writesAtTheIntervalGiven()
    {
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        {
            ServiceProcess schema;
            QVERIFY(schema.start(db));
            QVERIFY(schema.stop());
        }
        QVERIFY(!sql(db, "INSERT INTO series (id, created_ms, updated_ms, alive_ms, open, name1,"
                         " name2, name3, name4, scores, rounds, resets) VALUES ('Stale001', 1, 1,"
                         " 1, 1, '', '', '', '', '', 0, 0)")
                     .isNull());
        QString id;
        {
            ServiceProcess service;
            QVERIFY(service.start(db, {"--write-interval", "60000"}));
            QTcpSocket client;
            id = service.connectClient(client);
            send(client, "name\np1\nAnn\n");
            QByteArray log;
            QTRY_VERIFY_WITH_TIMEOUT(
                (log += service.process.readAllStandardOutput()).contains("\"Ann\""), 15000);
            QTRY_COMPARE_WITH_TIMEOUT(sql(db, "SELECT open FROM series WHERE id = 'Stale001'"),
                                      QString("0"), 15000);
            QCOMPARE(service.get("/api/series/" + id).status, 404);
            QVERIFY(service.stop());
        }
        ServiceProcess again;
        QVERIFY(again.start(db));
        QCOMPARE(again.get("/api/series/" + id).json()["names"].toArray().at(0).toString(),
                 QString("Ann"));
    }

    // A client that keeps counting seconds: the samples of its game, stored and served, stay
    // at their bound (7200, docs/security.md) with the newest kept, however the seconds fall
    // into batches.
    void samplesStayAtTheirBound_data() { kinds_data(); }
    void samplesStayAtTheirBound()
    {
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        constexpr int Bound = 7200; // SeriesState::MaxSamples
        const int last = Bound + 300;
        ServiceProcess service;
        QVERIFY(service.start(db, {"--quiet", "--write-interval", "20"}));
        QTcpSocket client;
        const QString id = service.connectClient(client);
        auto plot = [&] {
            return service.get("/api/series/" + id).json().value("plot").toObject();
        };
        auto lastServed = [&] { return plot().value("seconds").toArray().last().toInt(); };
        // Player 2's damage is the second: one piece up to near the bound, then pieces of 100
        // seconds across it and beyond, each served before the next is sent.
        for (int from = 1; from <= last;) {
            const int to = from == 1 ? Bound - 200 : qMin(last, from + 99);
            QByteArray lines;
            for (int second = from; second <= to; ++second)
                lines += "update\np2\ndamage\n" + QByteArray::number(second) +
                         ".000000\nupdate\nnull\nseconds\n" + QByteArray::number(second) + "\n";
            send(client, lines);
            QTRY_COMPARE_WITH_TIMEOUT(lastServed(), to, 15000);
            from = to + 1;
        }
        const QJsonObject served = plot();
        const QJsonArray seconds = served["seconds"].toArray();
        const QJsonArray damage = served["damage"].toArray().at(1).toArray();
        QCOMPARE(seconds.size(), Bound);
        QCOMPARE(damage.size(), Bound);
        const int first = last - Bound + 1;
        for (int i = 0; i < Bound; ++i) {
            if (seconds[i].toInt() != first + i || damage[i].toInt() != first + i)
                QFAIL(qPrintable(QStringLiteral("sample %1: second %2, damage %3")
                                     .arg(i)
                                     .arg(seconds[i].toDouble())
                                     .arg(damage[i].toDouble())));
        }
        // Stored: one row per player and second.
        QCOMPARE(sql(db, "SELECT COUNT(*) FROM samples"), QString::number(4 * Bound));
    }

    // The database restarts under a running service: meanwhile every read says 503 (never a
    // missing series or an empty list), and once it is back the service writes again,
    // everything that came in the meantime included.
    void databaseAway_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("stopWhileAway");
        QTest::newRow("restart") << "postgresql" << false;
        QTest::newRow("service stopped meanwhile") << "postgresql" << true;
    }

    void databaseAway()
    {
        QFETCH(bool, stopWhileAway);
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        ServiceProcess service;
        QVERIFY(service.start(db));
        QTcpSocket client;
        const QString id = service.connectClient(client);
        send(client, twoGames("Ann"));
        QVERIFY(!service
                     .waitForSeries(
                         id, [](const QJsonObject& s) { return s["games"].toArray().size() == 2; })
                     .isEmpty());

        QVERIFY(postgres->pause());
        send(client, "name\np3\nCy\nupdate\nnull\nseconds\n31\n");
        if (stopWhileAway) {
            // It says what it could not write, and does not claim success.
            service.process.terminate();
            QVERIFY(service.process.waitForFinished(30000));
            QVERIFY(postgres->resume());
            QCOMPARE(service.process.exitCode(), 1);
            const QByteArray log = service.process.readAllStandardOutput();
            QVERIFY2(log.contains("\"not written\"") && log.contains(id.toLatin1()),
                     log.right(400));
            return;
        }
        for (const QString& path :
             {"/api/series/" + id, QStringLiteral("/api/series"), "/series/" + id}) {
            QTRY_COMPARE_WITH_TIMEOUT(service.get(path).status, 503, 15000);
        }
        QVERIFY(service.get("/api/series").json()["error"].toString().contains("database"));
        QVERIFY(postgres->resume());
        const QJsonObject series = service.waitForSeries(
            id, [](const QJsonObject& s) { return s["names"].toArray().at(2).toString() == "Cy"; });
        QCOMPARE(series["names"].toArray().at(2).toString(), QString("Cy"));
        checkTwoGames(series, "Ann");
        QCOMPARE(series["games"].toArray().at(1)["seconds"].toInt(), 31);
        QCOMPARE(service.get("/api/series").status, 200);
    }

    // Two services sharing one database: each serves the other's series, live.
    void servicesShareOneDatabase_data() { kinds_data(); }
    void servicesShareOneDatabase()
    {
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        ServiceProcess first, second;
        QVERIFY(first.start(db));
        QVERIFY(second.start(db));
        QTcpSocket a, b;
        const QString idA = first.connectClient(a);
        const QString idB = second.connectClient(b);
        QVERIFY(idA != idB);
        send(a, "name\np1\nAnn\n");
        send(b, "name\np1\nBea\n");
        const QJsonObject fromSecond = second.waitForSeries(idA, [](const QJsonObject& s) {
            return s["names"].toArray().at(0).toString() == "Ann";
        });
        QCOMPARE(fromSecond["names"].toArray().at(0).toString(), QString("Ann"));
        QVERIFY(fromSecond["live"].toBool());
        const QJsonObject fromFirst = first.waitForSeries(idB, [](const QJsonObject& s) {
            return s["names"].toArray().at(0).toString() == "Bea";
        });
        QCOMPARE(fromFirst["names"].toArray().at(0).toString(), QString("Bea"));
    }

    // A change fed through one service reaches a page streaming from another within a
    // second of its commit: every commit is announced to every service sharing PostgreSQL.
    void changeReachesAnotherServicesStream_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("postgresql") << "postgresql";
    }

    void changeReachesAnotherServicesStream()
    {
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        ServiceProcess a, b;
        QVERIFY(a.start(db));
        QVERIFY(b.start(db));
        QTcpSocket client;
        const QString id = a.connectClient(client);
        send(client, "name\np1\nAnn\n");
        QVERIFY(!b.waitForSeries(id, [](const QJsonObject& s) {
                      return s["names"].toArray().at(0) == "Ann";
                  }).isEmpty());

        QNetworkAccessManager manager;
        QNetworkReply* stream = manager.get(QNetworkRequest(QUrl(
            QStringLiteral("http://127.0.0.1:%1/api/series/%2/events").arg(b.httpPort).arg(id))));
        QByteArray received;
        QElapsedTimer clock;
        clock.start();
        qint64 arrived = -1;
        connect(stream, &QNetworkReply::readyRead, [&] {
            received += stream->readAll();
            if (arrived < 0 && received.contains("\"Bo\""))
                arrived = clock.elapsed();
        });
        QTRY_VERIFY_WITH_TIMEOUT(received.contains("Ann"), 15000);
        for (int round = 0; round < 3; ++round) {
            // The commit time is when A's own database read first shows the change.
            const QByteArray name = round % 2 ? "Ann" : "Bo";
            received.clear();
            arrived = -1;
            send(client, "name\np1\n" + name + "\n");
            qint64 committed = -1;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    if (committed < 0 &&
                        a.get("/api/series/" + id).body.contains("\"" + name + "\""))
                        committed = clock.elapsed();
                    return committed >= 0 && received.contains("\"" + name + "\"");
                },
                15000));
            const qint64 seen = clock.elapsed();
            QVERIFY2(seen - committed < 1000,
                     qPrintable(QStringLiteral("%1 ms").arg(seen - committed)));
        }
        stream->abort();
        delete stream;
    }

    // While a write hangs on a locked database, the setups are still read and new ones get
    // their ids at once; once the lock goes, everything that came meanwhile is written.
    void intakeNeverWaitsForTheDatabase_data() { kinds_data(); }
    void intakeNeverWaitsForTheDatabase()
    {
        QFETCH(QString, kind);
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        ServiceProcess service;
        QVERIFY(service.start(db));
        QTcpSocket a;
        const QString first = service.connectClient(a);
        send(a, "name\np1\nAnn\n");
        QVERIFY(!service
                     .waitForSeries(
                         first,
                         [](const QJsonObject& s) { return s["names"].toArray().at(0) == "Ann"; })
                     .isEmpty());

        // Another client of the database takes the lock every write needs and keeps it.
        const QUrl url(db);
        auto connection = [&](const QString& name) {
            QSqlDatabase c =
                QSqlDatabase::addDatabase(kind == "sqlite" ? "QSQLITE" : "QPSQL", name);
            if (kind == "sqlite") {
                c.setDatabaseName(db);
            } else {
                c.setHostName(url.host());
                c.setPort(url.port());
                c.setUserName(url.userName());
                c.setDatabaseName(url.path().mid(1));
            }
            return c;
        };
        const auto forget = qScopeGuard([] {
            QSqlDatabase::removeDatabase("locker");
            QSqlDatabase::removeDatabase("watch");
        });
        {
            QSqlDatabase locker = connection("locker");
            QVERIFY2(locker.open(), qPrintable(locker.lastError().text()));
            QSqlQuery lock(locker);
            if (kind == "sqlite") {
                QVERIFY2(lock.exec("BEGIN EXCLUSIVE"), qPrintable(lock.lastError().text()));
            } else {
                QVERIFY(locker.transaction());
                QVERIFY2(lock.exec("LOCK TABLE series IN EXCLUSIVE MODE"),
                         qPrintable(lock.lastError().text()));
            }
            send(a, "name\np1\nCy\n");
            if (kind == "sqlite") {
                // The next write starts within half a second and waits for the lock (5 s).
                QTest::qWait(1000);
            } else {
                QSqlDatabase watch = connection("watch");
                QVERIFY(watch.open());
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        QSqlQuery query(watch);
                        return query.exec("SELECT count(*) FROM pg_stat_activity"
                                          " WHERE wait_event_type = 'Lock'") &&
                               query.next() && query.value(0).toInt() > 0;
                    },
                    15000));
                watch.close();
            }

            QElapsedTimer clock;
            clock.start();
            QTcpSocket b;
            const QString second = service.connectClient(b);
            QVERIFY(!second.isEmpty());
            QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
            send(b, "name\np1\nDee\n");
            send(a, "name\np2\nEve\n");
            QByteArray log;
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             log += service.process.readAllStandardOutput();
                             return log.contains("\"Dee\"") && log.contains("\"Eve\"");
                         },
                         2500),
                     log.constData());

            if (kind == "sqlite")
                QVERIFY(lock.exec("ROLLBACK"));
            else
                QVERIFY(locker.rollback());
            locker.close();

            // Nothing that came while the database was locked is lost.
            const QJsonObject was = service.waitForSeries(first, [](const QJsonObject& s) {
                return s["names"].toArray().at(0) == "Cy" && s["names"].toArray().at(1) == "Eve";
            });
            QCOMPARE(was["names"].toArray().at(1).toString(), QString("Eve"));
            const QJsonObject next = service.waitForSeries(
                second, [](const QJsonObject& s) { return s["names"].toArray().at(0) == "Dee"; });
            QCOMPARE(next["names"].toArray().at(0).toString(), QString("Dee"));
        }
    }

    void linksASeriesThatCouldNotGoOn_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("offer"); // what follows the earlier id
        QTest::addColumn<bool>("linked");
        for (const char* kind : {"sqlite", "postgresql"}) {
            QTest::addRow("%s, its token", kind) << kind << "token" << true;
            QTest::addRow("%s, another token", kind) << kind << "wrong" << false;
            QTest::addRow("%s, the id alone", kind) << kind << "" << false;
        }
    }

    // A setup that comes back while its old connection still looks open cannot continue its
    // series: the new one is linked to it both ways, but only on the old series' token.
    void linksASeriesThatCouldNotGoOn()
    {
        QFETCH(QString, offer);
        QFETCH(bool, linked);
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        ServiceProcess service;
        QVERIFY(service.start(db));
        QTcpSocket a, b;
        const QByteArrayList old = service.greet(a);
        QCOMPARE(old.value(2), QByteArray("resume"));
        const QString first = QString::fromLatin1(old.value(1));
        send(a, "name\np1\nAnn\n");
        QVERIFY(!service.waitForSeries(first, [](const QJsonObject& s) { return s.contains("id"); })
                     .isEmpty());

        const QByteArrayList fresh = service.greet(b);
        const QString second = QString::fromLatin1(fresh.value(1));
        QByteArray token = offer == "token" ? old.value(3) : offer.toLatin1();
        send(b, "resume\n" + first.toLatin1() + (token.isEmpty() ? "" : " " + token) +
                    "\nname\np1\nAnn\n");
        const QJsonObject later = service.waitForSeries(
            second, [](const QJsonObject& s) { return s["names"].toArray().at(0) == "Ann"; });
        QCOMPARE(later["names"].toArray().at(0).toString(), QString("Ann"));
        const QJsonObject earlier = service.get("/api/series/" + first).json();
        QCOMPARE(earlier["id"].toString(), first);
        // The old connection keeps its own series, whatever the offer.
        QVERIFY(earlier["live"].toBool());
        if (linked) {
            QCOMPARE(later["continues"].toString(), first);
            QCOMPARE(earlier["continuedBy"].toString(), second);
        } else {
            QVERIFY(!later.contains("continues"));
            QVERIFY(!earlier.contains("continuedBy"));
        }
        // The link outlives more writes of both series.
        send(a, "name\np2\nBo\n");
        send(b, "name\np2\nBo\n");
        QVERIFY(
            service
                .waitForSeries(
                    first, [](const QJsonObject& s) { return s["names"].toArray().at(1) == "Bo"; })
                .value("continuedBy") ==
            (linked ? QJsonValue(second) : QJsonValue(QJsonValue::Undefined)));
        QVERIFY(
            service
                .waitForSeries(
                    second, [](const QJsonObject& s) { return s["names"].toArray().at(1) == "Bo"; })
                .value("continues") ==
            (linked ? QJsonValue(first) : QJsonValue(QJsonValue::Undefined)));
    }

    // A Reset after games ends the series and the setup goes on in a new one: both are
    // stored and listed, the first finished (not live) and linked to the second both ways,
    // with its games, score and KOs; each keeps its own games.
    void resetStoresBothSeries_data() { kinds_data(); }
    void resetStoresBothSeries()
    {
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        ServiceProcess service;
        QVERIFY(service.start(db));
        QTcpSocket client;
        const QByteArrayList greeting = service.greet(client);
        const QString first = QString::fromLatin1(greeting.value(1));
        // The window clears its score, then the reset: the series keeps the score it showed.
        send(client, twoGames("Ann") + "update\np1\nkos2\n2.000000\nscores\n\nreset\n");
        QByteArray told;
        QVERIFY(QTest::qWaitFor(
            [&] {
                client.waitForReadyRead(100);
                told += client.readAll();
                return told.count('\n') >= 2;
            },
            15000));
        QVERIFY2(told.startsWith("id\n"), told);
        const QString second = QString::fromLatin1(told.split('\n').value(1));
        QVERIFY(!second.isEmpty() && second != first);
        send(client, "update\nnull\nstage\nYoshi's Story\nupdate\np2\nkos1\n1.000000\n");

        const QJsonObject later = service.waitForSeries(
            second, [](const QJsonObject& s) { return s["games"][0]["stage"] == "Yoshi's Story"; });
        QCOMPARE(later["continues"].toString(), first);
        QCOMPARE(later["names"].toArray().at(1).toString(), QString::fromUtf8("Bo \xc3\xa9"));
        QCOMPARE(later["games"].toArray().size(), 1);
        QCOMPARE(later["kos"][1].toArray(), (QJsonArray{1, 0, 0, 0}));
        QCOMPARE(later["kos"][0].toArray(), (QJsonArray{0, 0, 0, 0}));
        QVERIFY(later["live"].toBool());
        const QJsonObject earlier = service.get("/api/series/" + first).json();
        checkTwoGames(earlier, "Ann");
        QCOMPARE(earlier["continuedBy"].toString(), second);
        QVERIFY(!earlier["live"].toBool());
        QCOMPARE(earlier["games"][1]["kos"][0].toArray(), (QJsonArray{0, 2, 0, 0}));
        QCOMPARE(earlier["kos"][0].toArray(), (QJsonArray{0, 2, 0, 0}));
        QCOMPARE(earlier["resets"].toInt(), 0);

        QStringList listed;
        for (const QJsonValue entry : service.get("/api/series").json()["series"].toArray())
            listed << entry["id"].toString();
        QVERIFY2(listed.contains(first) && listed.contains(second), qPrintable(listed.join(',')));
        // The finished series' page links to the new one.
        QVERIFY(service.get("/series/" + first).status == 200);
    }

    // A page asked for a series before it was written, on another service than the one
    // writing it: once written, that service shows it at once, whether or not it heard of
    // the write yet (SQLite: never; PostgreSQL: a notification may still be on its way).
    void writtenSeriesIsNeverMissingElsewhere_data() { kinds_data(); }
    void writtenSeriesIsNeverMissingElsewhere()
    {
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        ServiceProcess a, b;
        // A writes late enough that B is surely asked before, even on a loaded machine.
        QVERIFY(a.start(db, {"--write-interval", "3000"}));
        QVERIFY(b.start(db));
        QTcpSocket client;
        const QString id = a.connectClient(client);
        send(client, "name\np1\nAnn\n");
        int before = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Asked on B until A has written it: B's last answer was "missing".
                before += b.get("/api/series/" + id).status == 404;
                return a.get("/api/series/" + id).status == 200;
            },
            15000));
        QVERIFY(before > 0);
        const ServiceProcess::Reply elsewhere = b.get("/api/series/" + id);
        QCOMPARE(elsewhere.status, 200);
        QCOMPARE(elsewhere.json()["names"].toArray().at(0).toString(), QString("Ann"));
    }

    // A killed service cannot close its series: the other services see them stop being live
    // within the live window, and the first that sees the heartbeat stale closes them.
    void killedServicesSeriesStopBeingLive_data() { kinds_data(); }
    void killedServicesSeriesStopBeingLive()
    {
        QFETCH(QString, kind);
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        ServiceProcess a, b;
        QVERIFY(a.start(db));
        QVERIFY(b.start(db));
        QVERIFY(a.get("/api/metrics").json()["service"].toString() !=
                b.get("/api/metrics").json()["service"].toString());
        QTcpSocket client;
        const QString id = a.connectClient(client);
        send(client, "name\np1\nAnn\n");
        QVERIFY(b.waitForSeries(id, [](const QJsonObject& s) { return s["live"].toBool(); })["live"]
                    .toBool());
        a.kill();
        QElapsedTimer sinceKill;
        sinceKill.start();
        QVERIFY(!b.waitForSeries(id,
                                 [](const QJsonObject& s) {
                                     return s.contains("live") && !s["live"].toBool();
                                 })["live"]
                     .toBool());
        // The window is 10 s; a loaded machine may answer a little late.
        QVERIFY2(sinceKill.elapsed() < 14000, qPrintable(QString::number(sinceKill.elapsed())));
        if (kind == "sqlite") {
            QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "stale");
            check.setDatabaseName(db);
            QVERIFY(check.open());
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    QSqlQuery query(check);
                    return query.exec("SELECT open FROM series WHERE id = '" + id + "'") &&
                           query.next() && query.value(0).toInt() == 0;
                }(),
                15000);
            check.close();
        }
        if (kind == "sqlite")
            QSqlDatabase::removeDatabase("stale");
    }

    // Stations on one database: each row names the series its station plays, from which
    // service and address; a second setup naming a station takes it over, and the first one
    // leaving does not let it go; a renamed station's row is let go; a killed service's
    // stations turn idle. The list comes in natural order.
    void stationsFollowTheirSetups_data() { kinds_data(); }
    void stationsFollowTheirSetups()
    {
        const QString db = database();
        if (db.isEmpty())
            QSKIP("PostgreSQL cannot run here (see the warning above)");
        ServiceProcess a, b;
        QVERIFY(a.start(db));
        QVERIFY(b.start(db));
        const QString serviceA = a.get("/api/metrics").json()["service"].toString();
        const QString serviceB = b.get("/api/metrics").json()["service"].toString();
        DatabaseConnection connection;
        QVERIFY(connection.open(db, false));
        StationReader reader(&connection);
        auto now = [] { return QDateTime::currentMSecsSinceEpoch(); };
        auto waitFor = [&](const QString& name, auto ready) {
            StationRow row;
            (void)QTest::qWaitFor([&] { return reader.station(name, &row, now()) && ready(row); },
                                  15000);
            return row;
        };

        QTcpSocket ten, two, taker;
        const QString idTen = a.connectClient(ten);
        const QString idTwo = a.connectClient(two);
        send(ten, "update\nnull\nstation\nSetup 10\nupdate\nnull\nremoteControl\n1\n");
        send(two, "update\nnull\nstation\nSetup 2\nname\np1\nAnn\n");
        StationRow row = waitFor("Setup 10", [](const StationRow& r) { return r.live; });
        QCOMPARE(row.seriesId, idTen.toLatin1());
        QCOMPARE(row.service, serviceA);
        QVERIFY(row.remoteControl);
        QCOMPARE(row.peer, QString("127.0.0.1"));
        row = waitFor("Setup 2", [](const StationRow& r) { return r.live; });
        QCOMPARE(row.seriesId, idTwo.toLatin1());
        QVERIFY(!row.remoteControl);
        QVector<StationRow> all;
        QVERIFY(reader.stations(&all, now()));
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].name, QString("Setup 2"));
        QCOMPARE(all[1].name, QString("Setup 10"));
        QCOMPARE(a.get("/api/series/" + idTwo).json()["station"].toString(), QString("Setup 2"));

        // Another setup names Setup 2 on the other service: the one that wrote last holds it,
        // and the first one leaving does not let it go.
        const QString idTaker = b.connectClient(taker);
        send(taker, "update\nnull\nstation\nSetup 2\n");
        row = waitFor("Setup 2",
                      [&](const StationRow& r) { return r.seriesId == idTaker.toLatin1(); });
        QCOMPARE(row.service, serviceB);
        two.disconnectFromHost();
        QVERIFY(a.waitForSeries(idTwo, [](const QJsonObject& s) {
                     return s.contains("live") && !s["live"].toBool();
                 }).contains("live"));
        QVERIFY(reader.station("Setup 2", &row, now()));
        QCOMPARE(row.seriesId, idTaker.toLatin1());
        QVERIFY(row.live);

        // Renamed: the old name's row is let go, the new one held.
        send(ten, "update\nnull\nstation\nSetup 11\n");
        row = waitFor("Setup 11", [](const StationRow& r) { return r.live; });
        QCOMPARE(row.seriesId, idTen.toLatin1());
        QVERIFY(row.remoteControl);
        row = waitFor("Setup 10", [](const StationRow& r) { return !r.live; });
        QVERIFY(!row.live);
        QCOMPARE(row.service, QString());

        // B is killed: its station turns idle within the live window, though its row still
        // says connected.
        b.kill();
        QElapsedTimer sinceKill;
        sinceKill.start();
        row = waitFor("Setup 2", [](const StationRow& r) { return !r.live; });
        QVERIFY(!row.live);
        QVERIFY2(sinceKill.elapsed() < 14000, qPrintable(QString::number(sinceKill.elapsed())));
        // A's station stays live meanwhile: the heartbeat keeps it.
        QVERIFY(reader.station("Setup 11", &row, now()));
        QVERIFY(row.live);
        // Long unseen stations are no longer listed.
        QVERIFY(reader.stations(&all, now() + StationReader::ShownMs + 60000));
        QCOMPARE(all.size(), 0);
    }

    void earlierSchemaIsMigrated_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("columns"); // "table.column" added after that version
        const QStringList kos{"game_players.kos1", "game_players.kos2", "game_players.kos3",
                              "game_players.kos4"};
        QTest::newRow("first") << 1
                               << QStringList{"series.resume_token", "series.continues",
                                              "series.continued_by"} +
                                      kos;
        QTest::newRow("second") << 2
                                << QStringList{"series.continues", "series.continued_by"} + kos;
        QTest::newRow("third") << 3 << kos;
        QTest::newRow("fourth") << 4 << QStringList();
        QTest::newRow("fifth") << 5 << QStringList();
    }

    // A database of an earlier schema is brought to this one at start-up, its series kept.
    void earlierSchemaIsMigrated()
    {
        QFETCH(int, version);
        QFETCH(QStringList, columns);
        const QString path = folder.filePath(QStringLiteral("v%1/series.sqlite").arg(version));
        QString id;
        {
            ServiceProcess service;
            QVERIFY(service.start(path));
            QTcpSocket client;
            id = service.connectClient(client);
            send(client, "name\np1\nAnn\n");
            QVERIFY(!service
                         .waitForSeries(id,
                                        [](const QJsonObject& s) {
                                            return s["names"].toArray().at(0) == "Ann";
                                        })
                         .isEmpty());
            QVERIFY(service.stop());
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "first");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            for (const QString& column : columns)
                QVERIFY2(query.exec("ALTER TABLE " + column.section('.', 0, 0) + " DROP COLUMN " +
                                    column.section('.', 1)),
                         qPrintable(query.lastError().text()));
            // What the later versions added to the other tables.
            for (const char* statement : {"DROP TABLE stations", "DROP INDEX series_station",
                                          "ALTER TABLE series DROP COLUMN station"})
                QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
            if (version < 5) {
                for (const char* statement :
                     {"DROP TABLE players", "DROP TABLE player_pairs", "DROP TABLE ratings",
                      "DROP TABLE rated_games", "DROP TABLE player_aliases",
                      "DROP INDEX game_players_player", "DROP INDEX game_players_name",
                      "DROP INDEX games_ended", "ALTER TABLE games DROP COLUMN ended_ms"})
                    QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
                for (const char* column :
                     {"player_name", "name_key", "player_key", "place", "out_second", "played_ms"})
                    QVERIFY2(query.exec(QStringLiteral("ALTER TABLE game_players DROP COLUMN ") +
                                        column),
                             qPrintable(query.lastError().text()));
            }
            QVERIFY(
                query.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(version)));
        }
        QSqlDatabase::removeDatabase("first");
        ServiceProcess service;
        QVERIFY(service.start(path));
        QCOMPARE(service.get("/api/series/" + id).json()["names"].toArray().at(0).toString(),
                 QString("Ann"));
        QTcpSocket client;
        const QString next = service.connectClient(client);
        send(client, "update\nnull\nstation\nSetup 1\nname\np1\nBo\nupdate\np2\nkos3\n1.000000\n");
        // Every column of this version is there: the KOs and the station are stored and read
        // back.
        const QJsonObject stored = service.waitForSeries(
            next, [](const QJsonObject& s) { return s["names"].toArray().at(0) == "Bo"; });
        QCOMPARE(stored.value("kos").toArray().at(1).toArray(), (QJsonArray{0, 0, 1, 0}));
        QCOMPARE(stored.value("station").toString(), QString("Setup 1"));
    }

    // What a setup sent before the service was told to end is written, even when the end is
    // noticed before those bytes were read: here the service is held (SIGSTOP) while the setup
    // sends its last lines and leaves and while SIGTERM comes, so that both wait together.
    void endKeepsWhatWasSentLast()
    {
        const QString path = folder.filePath("end/series.sqlite");
        QString id;
        {
            ServiceProcess service;
            QVERIFY(service.start(path));
            QTcpSocket client;
            id = service.connectClient(client);
            send(client, "name\np1\nFirst\n");
            QVERIFY(!service
                         .waitForSeries(id,
                                        [](const QJsonObject& s) {
                                            return s["names"].toArray().at(0) == "First";
                                        })
                         .isEmpty());
            const pid_t pid = pid_t(service.process.processId());
            QCOMPARE(::kill(pid, SIGSTOP), 0);
            auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
            send(client, "name\np1\nLast\nname\np2\nTwo\n");
            client.disconnectFromHost();
            QCOMPARE(::kill(pid, SIGTERM), 0);
            QCOMPARE(::kill(pid, SIGCONT), 0);
            QVERIFY(service.process.waitForFinished(15000));
            QCOMPARE(service.process.exitStatus(), QProcess::NormalExit);
        }
        ServiceProcess service;
        QVERIFY(service.start(path));
        const QJsonArray names = service.get("/api/series/" + id).json()["names"].toArray();
        QCOMPARE(names.at(0).toString(), QString("Last"));
        QCOMPARE(names.at(1).toString(), QString("Two"));
    }

    // A database written by a later version of the service is left alone.
    void newerSchemaIsRefused()
    {
        const QString path = folder.filePath("newer/series.sqlite");
        {
            ServiceProcess service;
            QVERIFY(service.start(path));
            QVERIFY(service.stop());
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "newer");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec("SELECT version FROM schema_version") && query.next());
            QCOMPARE(query.value(0).toInt(), 6);
            QVERIFY(query.exec("UPDATE schema_version SET version = 99"));
        }
        QSqlDatabase::removeDatabase("newer");
        ServiceProcess service;
        QVERIFY(!service.start(path));
        QVERIFY(service.process.state() == QProcess::NotRunning ||
                service.process.waitForFinished(15000));
        QCOMPARE(service.process.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(TestStatsdStorage)
#include "tst_statsdstorage.moc"
