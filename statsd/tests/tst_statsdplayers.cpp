// Players across series on the service as a process: the pages' JSON, the 404 page, the
// leaderboard, the operator's merges and the schema's migration.
#include "statsd/tests/PostgresCluster.h"
#include "statsd/tests/ServiceProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <cmath>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace {

// Must return void, because QVERIFY leaves through a bare return. A failed write marks the running
// test as failed but returns only from here, so the caller goes on.
void send(QTcpSocket& client, const QByteArray& lines)
{
    client.write(lines);
    QVERIFY(client.waitForBytesWritten(5000));
}

// One game of four ports, `out` the ports in the order they lost their last stock (the
// last one wins), and `kills` each port's KOs; then "newRound".
QByteArray game(const QVector<int>& out, const QVector<int>& kills)
{
    // The updates are line-based: "update", then a port such as p1 (or "null" for a value of the
    // game itself), the field's name and its value. All four ports first report 4 stocks, which is
    // what makes the game count as started.
    QByteArray lines;
    for (int p = 1; p <= 4; ++p)
        lines += "update\np" + QByteArray::number(p) + "\nstocks\n4.000000\n";
    // The clock moves on 10 seconds before each port drops to 0 stocks, so no two ports go out at
    // the same time. With out = {1, 4, 2, 3}, port 1 is out at 10, port 4 at 20 and port 2 at 30.
    // The loop stops one short of the end, so port 3 keeps its stocks and wins.
    int second = 10;
    for (int i = 0; i + 1 < out.size(); ++i, second += 10)
        lines += "update\nnull\nseconds\n" + QByteArray::number(second) + "\nupdate\np" +
                 QByteArray::number(out[i]) + "\nstocks\n0.000000\n";
    // Ports count from 1 and the vector from 0, so `kills` must hold four values, in port order
    // and not in the order of `out`.
    for (int p = 1; p <= 4; ++p)
        lines += "update\np" + QByteArray::number(p) + "\nkills\n" +
                 QByteArray::number(kills[p - 1]) + ".000000\n";
    return lines + "newRound\n";
}

// Percent-encodes the whole name, slashes, spaces and angle brackets included, so that it stays
// one segment of the address. The prefix is taken as it is, which lets calls be nested to put two
// names in one address.
QString path(const QString& prefix, const QString& name)
{
    return prefix + QString::fromLatin1(QUrl::toPercentEncoding(name));
}

// The entry of `key` in a list of players, or nothing.
QJsonObject entry(const QJsonArray& players, const QString& key)
{
    for (const QJsonValue& player : players) {
        if (player["key"].toString() == key)
            return player.toObject();
    }
    // A missing player yields an empty object whose numbers read as 0. A check against 0 therefore
    // proves nothing until another check has shown that the entry exists.
    return QJsonObject();
}

// Posts `body` as JSON and blocks in a local event loop until the answer is in. Error statuses
// such as 403 finish the reply too, and reach the caller as plain numbers.
ServiceProcess::Reply post(ServiceProcess& service, const QString& target, const QJsonObject& body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(service.httpPort).arg(target)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = manager.post(request, QJsonDocument(body).toJson());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after 15 seconds when no answer comes. The status attribute is then unset and
    // reads as 0, which no caller expects, so a hanging service fails the test instead of blocking
    // it.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    ServiceProcess::Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    reply->deleteLater();
    return result;
}

const QString Zoe = QString::fromUtf8("Zoë");
// A capital E followed by a combining diaeresis: other code points and other case than Zoe, yet
// both must end up under the key "zoë".
const QString ZoeDecomposed = QString::fromUtf8("ZOE\u0308");
// Markup that would run as script if a page wrote it out unescaped. It is all lower case, so the
// name also serves as its own key in entry().
const QString Hostile = QStringLiteral("<img src=x onerror=alert(1)>");
// A quote and a statement that would do damage if the name were pasted into SQL. It has capitals,
// so lookups by key use Drop.toLower().
const QString Drop = QStringLiteral("'; DROP TABLE series; --");

} // namespace

class TestStatsdPlayers : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;
    // The two games of evening() on SQLite and on PostgreSQL, shared by the reading tests.
    std::unique_ptr<PostgresCluster> postgres;
    // Keyed by "sqlite" or "postgresql". Members are destroyed in reverse order of declaration, so
    // the sockets go first, then the services, and only then the cluster and the folder that hold
    // their data; keep this order.
    std::map<QString, std::unique_ptr<ServiceProcess>> services;
    // The id of the series that evening() played on each service, by the same keys.
    std::map<QString, QString> seriesOf;
    // Held here so that the connections outlive initTestCase() and stay open while the reading
    // tests run.
    std::map<QString, std::unique_ptr<QTcpSocket>> clients;

    // Each reading test runs once per database at hand.
    void kinds()
    {
        QTest::addColumn<QString>("kind");
        // Rows come from the services that were started, so without PostgreSQL each test has just
        // its SQLite row.
        for (const auto& [kind, service] : services)
            QTest::newRow(qPrintable(kind)) << kind;
    }

    // Two games: port 4 unnamed. Game 1: 1 out first, then 2, 3 wins; game 2 under the
    // decomposed, upper-case spelling of port 1's name: 3, 2, 4 out in turn, 1 wins.
    void evening(ServiceProcess& on, QTcpSocket& socket, QString* id)
    {
        *id = on.connectClient(socket);
        // The id goes out through a pointer because QVERIFY needs a function that returns void.
        QVERIFY(!id->isEmpty());
        // Names stay with their ports across "newRound": ports 2 and 3 are named once and count in
        // both games. Port 1 is renamed only after the first game has ended, so that game keeps
        // the first spelling.
        send(socket, "name\np1\n" + Zoe.toUtf8() + "\nname\np2\n" + Hostile.toUtf8() +
                         "\nname\np3\n" + Drop.toUtf8() + "\n");
        send(socket, game({1, 4, 2, 3}, {0, 1, 2, 0}));
        send(socket, "name\np1\n" + ZoeDecomposed.toUtf8() + "\n");
        send(socket, game({3, 2, 4, 1}, {3, 0, 0, 0}));
        // Each game ends with "newRound", which opens the next one, so two finished games show as
        // three entries, the last not yet started.
        QVERIFY(!on.waitForSeries(*id, [](const QJsonObject& s) {
                       return s["games"].toArray().size() == 3;
                   }).isEmpty());
        // Ratings are waited for separately from the series. Three players are expected, since
        // port 4 has no name.
        QTRY_VERIFY_WITH_TIMEOUT(on.get("/api/leaderboard").json()["players"].toArray().size() == 3,
                                 15000);
    }

private slots:
    void initTestCase()
    {
        // An entry is either a path to an SQLite file or a PostgreSQL address; the prefix tells
        // them apart below.
        QStringList databases{folder.filePath("evening.sqlite")};
        postgres = std::make_unique<PostgresCluster>();
        // A machine without a usable PostgreSQL still runs the SQLite half, with a warning that
        // gives the reason.
        if (postgres->start())
            databases << postgres->createDatabase("evening");
        else
            qWarning("PostgreSQL: %s", qPrintable(postgres->why()));
        for (const QString& database : databases) {
            const QString kind = database.startsWith("postgresql") ? "postgresql" : "sqlite";
            services[kind] = std::make_unique<ServiceProcess>();
            clients[kind] = std::make_unique<QTcpSocket>();
            QVERIFY(services[kind]->start(database));
            // A check that fails inside evening() returns only from there, but still marks
            // initTestCase() as failed, and Qt Test then runs none of the tests.
            evening(*services[kind], *clients[kind], &seriesOf[kind]);
        }
    }

    // Every spelling of a name is one player; the unnamed port is none.
    void listCountsPlayersByName_data() { kinds(); }

    void listCountsPlayersByName()
    {
        QFETCH(QString, kind);
        ServiceProcess& service = *services[kind];
        const QJsonArray players = service.get("/api/players").json()["players"].toArray();
        QCOMPARE(players.size(), 3);
        const QJsonObject zoe = entry(players, QString::fromUtf8("zoë"));
        // Two games under one key show that both spellings were joined; kept apart, each would
        // have one.
        QCOMPARE(zoe["games"].toInt(), 2);
        QCOMPARE(zoe["series"].toInt(), 1);
        QCOMPARE(zoe["wins"].toInt(), 1);
        QCOMPARE(zoe["kills"].toDouble(), 3.0);
        QCOMPARE(zoe["deaths"].toDouble(), 4.0); // out once: 4 stocks lost
        // No KOs in the first game and 3 in the second: 3 / 2 = 1.5.
        QCOMPARE(zoe["killsPerGame"].toDouble(), 1.5);
        const QJsonObject hostile = entry(players, Hostile);
        // The name must come back unchanged in JSON; escaping is a matter for the HTML pages. This
        // check also proves the entry exists before its wins are compared with 0.
        QCOMPARE(hostile["name"].toString(), Hostile);
        QCOMPARE(hostile["wins"].toInt(), 0);
        // Port 3 won the first game.
        QCOMPARE(entry(players, Drop.toLower())["wins"].toInt(), 1);
        // An unnamed port must not turn into a player under a made-up label either.
        QCOMPARE(service.get("/api/players/Player%204").status, 404);
    }

    // A player's page: games in order with placings, each opponent once.
    void playerPage_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("asked");
        for (const auto& [kind, service] : services) {
            QTest::addRow("%s, as typed", qPrintable(kind)) << kind << Zoe;
            QTest::addRow("%s, decomposed upper case", qPrintable(kind)) << kind << ZoeDecomposed;
            QTest::addRow("%s, spaces around", qPrintable(kind))
                << kind << "  " + Zoe.toUpper() + " ";
        }
    }

    // The three spellings asked for must all lead to the same player, while each game still shows
    // the name as it was typed then.
    void playerPage()
    {
        QFETCH(QString, kind);
        QFETCH(QString, asked);
        ServiceProcess& service = *services[kind];
        const ServiceProcess::Reply reply = service.get(path("/api/players/", asked));
        QCOMPARE(reply.status, 200);
        const QJsonObject player = reply.json();
        const QJsonArray games = player["games"].toArray();
        // The third game has not started: no stocks reported, nobody's game yet.
        QCOMPARE(games.size(), 2);
        // Out first of four gives placing 4; the last one standing in the second game gets placing
        // 1.
        QCOMPARE(games[0]["placing"].toInt(), 4);
        QCOMPARE(games[0]["name"].toString(), Zoe);
        QCOMPARE(games[1]["placing"].toInt(), 1);
        QCOMPARE(games[1]["name"].toString(), ZoeDecomposed);
        QCOMPARE(games[0]["series"].toString(), seriesOf[kind]);
        const QJsonArray opponents = player["opponents"].toArray();
        QCOMPARE(opponents.size(), 2); // port 4 typed no name
        const QJsonObject hostile = entry(opponents, Hostile);
        QCOMPARE(hostile["games"].toInt(), 2);
        // Port 2 placed 2nd against Zoë's 4th, then 3rd against her 1st, so each finished ahead
        // once.
        QCOMPARE(hostile["higher"].toInt(), 1);
        QCOMPARE(hostile["lower"].toInt(), 1);
        QCOMPARE(player["series"].toArray().size(), 1);
        QCOMPARE(player["series"][0]["wins"].toInt(), 1);
        // The HTML page of a player is there too; of no one, a 404 page that names it.
        QCOMPARE(service.get(path("/players/", asked)).status, 200);
    }

    void unknownNameIsMissing_data() { kinds(); }

    void unknownNameIsMissing()
    {
        QFETCH(QString, kind);
        ServiceProcess& service = *services[kind];
        // The name asked for is itself markup, so the 404 page has to echo it escaped. Both the
        // escaped form being there and the raw tag being absent are checked.
        const ServiceProcess::Reply page = service.get(path("/players/", "<b>Nobody</b>"));
        QCOMPARE(page.status, 404);
        QVERIFY(page.body.contains("No player called “&lt;b&gt;Nobody&lt;/b&gt;” has played here"));
        QVERIFY(!page.body.contains("<b>Nobody"));
        QCOMPARE(service.get(path("/api/players/", "Nobody")).status, 404);
        const ServiceProcess::Reply versus =
            service.get(path(path("/versus/", Zoe) + "/", "Nobody"));
        QCOMPARE(versus.status, 404);
        QVERIFY(versus.body.contains("No player called “Nobody”"));
        // Only the name nobody has may be called missing. The closing quote is part of the search,
        // so the page may still mention Zoë elsewhere.
        QVERIFY(!versus.body.contains(Zoe.toUtf8() + "”"));
    }

    void versus_data() { kinds(); }

    void versus()
    {
        QFETCH(QString, kind);
        ServiceProcess& service = *services[kind];
        const ServiceProcess::Reply reply =
            service.get(path(path("/api/versus/", Zoe) + "/", Hostile));
        QCOMPARE(reply.status, 200);
        // "a" is the first name in the address and "b" the second.
        const QJsonObject v = reply.json();
        QCOMPARE(v["games"].toArray().size(), 2);
        QCOMPARE(v["a"]["higher"].toInt(), 1);
        QCOMPARE(v["b"]["higher"].toInt(), 1);
        // In the first game port 1 was out first (4th) and port 2 third (2nd).
        QCOMPARE(v["games"][0]["a"]["placing"].toInt(), 4);
        QCOMPARE(v["games"][0]["b"]["placing"].toInt(), 2);
        QCOMPARE(v["a"]["averages"]["kills"].toDouble(), 1.5); // 0 + 3 over two games
    }

    // The kept all-time ratings, rated game by game as each ended, equal the ratings of a
    // range that holds every game, rated afresh.
    void leaderboard_data() { kinds(); }

    void leaderboard()
    {
        QFETCH(QString, kind);
        ServiceProcess& service = *services[kind];
        const QJsonArray all = service.get("/api/leaderboard").json()["players"].toArray();
        // The day is taken in UTC, as the local date can differ from it around midnight. The
        // comparison needs both games to lie within that day.
        const QString today = QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate);
        const QJsonArray day =
            service.get("/api/leaderboard?day=" + today).json()["players"].toArray();
        QCOMPARE(all.size(), 3);
        QCOMPARE(day.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(all[i]["key"], day[i]["key"]);
            QCOMPARE(all[i]["games"].toInt(), 2);
            // The two ratings come by different ways and travel as decimal text, so they are
            // compared with a tolerance and not for equality.
            QVERIFY(std::abs(all[i]["mu"].toDouble() - day[i]["mu"].toDouble()) < 1e-9);
            QVERIFY(std::abs(all[i]["sigma"].toDouble() - day[i]["sigma"].toDouble()) < 1e-9);
            // The board must run from the highest ordinal to the lowest; the first row has none
            // before it to compare with.
            QVERIFY(i == 0 || all[i - 1]["ordinal"].toDouble() >= all[i]["ordinal"].toDouble());
        }
        // First and last once each, or second and third: the steady one leads.
        QCOMPARE(all[0]["key"].toString(), Hostile);
        // A valid day without games gives an empty list, whereas the malformed or reversed ranges
        // below are a client error.
        QVERIFY(
            service.get("/api/leaderboard?day=2001-01-01").json()["players"].toArray().isEmpty());
        for (const char* bad : {"?day=yesterday", "?from=2026-12-02&to=2026-12-01", "?to=x"})
            QCOMPARE(service.get(QStringLiteral("/api/leaderboard") + bad).status, 400);
    }

    // Without an operator key the service takes no merge, and says so.
    void noKeyNoMerge_data() { kinds(); }

    void noKeyNoMerge()
    {
        QFETCH(QString, kind);
        ServiceProcess& service = *services[kind];
        // The shared services were started without a key file, so whatever key is sent has to be
        // refused, and the player list must stay as it was.
        const ServiceProcess::Reply reply =
            post(service, path("/api/players/", Zoe) + "/aliases",
                 {{"action", "merge"}, {"name", Hostile}, {"key", "anything"}});
        QCOMPARE(reply.status, 403);
        QCOMPARE(service.get("/api/players").json()["players"].toArray().size(), 3);
    }

    void merges_data() { kinds(); }

    // Works on a service and database of its own, because merging changes the players that the
    // reading tests count.
    void merges()
    {
        QFETCH(QString, kind);
        const QString keyFile = folder.filePath("operator.key");
        const QByteArray key = "s3cret-operator-key";
        {
            QFile file(keyFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The line end is not part of the key: the requests below send the key without it and
            // are accepted. The block closes the file, and so writes it out, before the service
            // reads it.
            file.write(key + "\n");
            // The service does not start with a key file that others can read, as
            // keyFileMustBeTheOwnersAlone() checks.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        const QString database = kind == "sqlite" ? folder.filePath("merges.sqlite")
                                                  : postgres->createDatabase("merges");
        ServiceProcess merging;
        QVERIFY(merging.start(database, {"--operator-key-file", keyFile}));
        QTcpSocket socket;
        QString id;
        evening(merging, socket, &id);
        const QString target = path("/api/players/", Zoe) + "/aliases";
        // Each game's KOs per victim port (kos1..kos4 of the KO-ing player's row), written here
        // as the intake stores them; the merge and its undoing add the pairs up again.
        // Game 2: port 1 (Zoë) took 2 of port 2's stocks and 1 of port 3's; port 2 took 1 of
        // port 1's. Game 1: port 3 took 1 of port 1's.
        const char* const kos[] = {
            "UPDATE game_players SET kos2 = 2, kos3 = 1 WHERE game_number = 2 AND player = 1",
            "UPDATE game_players SET kos1 = 1 WHERE game_number = 2 AND player = 2",
            "UPDATE game_players SET kos1 = 1 WHERE game_number = 1 AND player = 3"};
        if (kind == "sqlite") {
            {
                // The database and the query live in an inner block because removeDatabase() needs
                // every object that uses the connection to be gone first.
                QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "kos");
                db.setDatabaseName(database);
                QVERIFY(db.open());
                QSqlQuery q(db);
                for (const char* statement : kos)
                    QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
            }
            QSqlDatabase::removeDatabase("kos");
        } else {
            for (const char* statement : kos)
                QVERIFY(postgres->sql("merges", statement));
        }

        // A wrong key and a missing key get the same answer, and the list of three shows that
        // neither changed anything.
        QCOMPARE(
            post(merging, target, {{"action", "merge"}, {"name", Hostile}, {"key", "guessed-7Qx"}})
                .status,
            403);
        QCOMPARE(post(merging, target, {{"action", "merge"}, {"name", Hostile}}).status, 403);
        QCOMPARE(merging.get("/api/players").json()["players"].toArray().size(), 3);

        QCOMPARE(
            post(merging, target, {{"action", "merge"}, {"name", Zoe}, {"key", key.data()}}).status,
            409); // into itself
        const ServiceProcess::Reply merged =
            post(merging, target, {{"action", "merge"}, {"name", Hostile}, {"key", key.data()}});
        QCOMPARE(merged.status, 200);
        // Two is the number of games the merged name brought along.
        QCOMPARE(merged.json()["games"].toInt(), 2);
        const QJsonObject zoe = merging.get(path("/api/players/", Zoe)).json();
        // Totals add up the rows of both names, 2 + 2 = 4, even though they sat in the same two
        // games; the rating further down counts those games once.
        QCOMPARE(zoe["totals"].toObject()["games"].toInt(), 4);
        QCOMPARE(zoe["aliases"].toArray().at(0)["name"].toString(), Hostile);
        // Once merged, the other name is the player itself and can no longer be an opponent.
        QVERIFY(entry(zoe["opponents"].toArray(), Hostile).isEmpty());
        // The alias's own address shows the player it is merged into.
        QCOMPARE(merging.get(path("/api/players/", Hostile)).json()["key"].toString(),
                 QString::fromUtf8("zoë"));
        QJsonArray board = merging.get("/api/leaderboard").json()["players"].toArray();
        QCOMPARE(board.size(), 2);
        // Both names played in the same two games: the rating counts each game once.
        QCOMPARE(entry(board, QString::fromUtf8("zoë"))["games"].toInt(), 2);
        QVERIFY(entry(board, Hostile).isEmpty());

        // Undoing has to restore everything the merge folded together: the totals, the third place
        // on the board and the figures for each pair of players.
        QCOMPARE(post(merging, target, {{"action", "undo"}, {"name", Hostile}, {"key", key.data()}})
                     .status,
                 200);
        QCOMPARE(
            merging.get(path("/api/players/", Zoe)).json()["totals"].toObject()["games"].toInt(),
            2);
        board = merging.get("/api/leaderboard").json()["players"].toArray();
        QCOMPARE(board.size(), 3);
        QCOMPARE(entry(board, Hostile)["games"].toInt(), 2);
        const QJsonArray opponents =
            merging.get(path("/api/players/", Zoe)).json()["opponents"].toArray();
        QCOMPARE(entry(opponents, Hostile)["games"].toInt(), 2);
        QCOMPARE(entry(opponents, Hostile)["higher"].toInt(), 1);
        // From the rows written above: kos2 = 2 in port 1's row is given, and kos1 = 1 in port 2's
        // row is taken.
        QCOMPARE(entry(opponents, Hostile)["kosGiven"].toDouble(), 2.0);
        QCOMPARE(entry(opponents, Hostile)["kosTaken"].toDouble(), 1.0);
        // Against port 3, kos3 = 1 from the second game is given and kos1 = 1 from the first is
        // taken.
        QCOMPARE(entry(opponents, Drop.toLower())["kosGiven"].toDouble(), 1.0);
        QCOMPARE(entry(opponents, Drop.toLower())["kosTaken"].toDouble(), 1.0);
        // Asked with the names the other way round, so "a" is now port 2 and the two KO counts
        // swap sides.
        const QJsonObject v = merging.get(path(path("/api/versus/", Hostile) + "/", Zoe)).json();
        QCOMPARE(v["a"]["kosOfOther"].toDouble(), 1.0);
        QCOMPARE(v["b"]["kosOfOther"].toDouble(), 2.0);

        // Every change and every refusal is in the log with its time; the key never is.
        QByteArray text;
        // Reading empties the process's buffer, so the pieces are collected in `text`. The undo
        // was the last request, so its event marks the point where the earlier ones are in as
        // well.
        QVERIFY(QTest::qWaitFor(
            [&] {
                text += merging.process.readAllStandardOutput();
                return text.contains("\"unmerge\"");
            },
            15000));
        QVERIFY(!text.contains(key));
        QVERIFY(!text.contains("guessed-7Qx"));
        QStringList events;
        for (const QByteArray& line : text.split('\n')) {
            // A line that is not JSON parses to an empty object, its event reads as an empty
            // string, and it is passed over.
            const QJsonObject logged = QJsonDocument::fromJson(line).object();
            const QString event = logged["event"].toString();
            if (event == "merge" || event == "unmerge" || event == "alias refused") {
                events << event;
                QVERIFY(
                    QDateTime::fromString(logged["time"].toString(), Qt::ISODateWithMs).isValid());
            }
            if (event == "merge")
                QCOMPARE(logged["name"].toString(), Hostile);
        }
        // In the order of the requests: the wrong key, the missing key, the merge into itself,
        // then the merge and its undoing. The 409 counts as a refusal too.
        QCOMPARE(events, (QStringList{"alias refused", "alias refused", "alias refused", "merge",
                                      "unmerge"}));

        // Tried again and again, a key is refused before it is even compared.
        int status = 0;
        // Stops at the first 429 and does not pin down how many tries are allowed, only that ten
        // are enough. This comes last because the limit could hold up further merges, even with
        // the right key.
        for (int i = 0; i < 10 && status != 429; ++i)
            status = post(merging, target, {{"action", "merge"}, {"name", Hostile}, {"key", "x"}})
                         .status;
        QCOMPARE(status, 429);
    }

    void keyFileMustBeTheOwnersAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("permissions");
        // The modes are octal: 0640 adds reading for the group, 0604 for everyone else. The last
        // row has proper permissions, but its key is empty once the line end is gone.
        QTest::newRow("group can read") << QByteArray("key") << int(0640);
        QTest::newRow("others can read") << QByteArray("key") << int(0604);
        QTest::newRow("empty") << QByteArray("\n") << int(0600);
    }

    void keyFileMustBeTheOwnersAlone()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, permissions);
        const QString keyFile = folder.filePath("refused.key");
        // The rows share one file name, so each starts without the file the row before it left.
        QFile::remove(keyFile);
        {
            QFile file(keyFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // Set after writing, and with chmod, so that the file has exactly these bits whatever mask
        // applied when it was created.
        QCOMPARE(::chmod(QFile::encodeName(keyFile).constData(), mode_t(permissions)), 0);
        ServiceProcess refused;
        QVERIFY(
            !refused.start(folder.filePath("refused.sqlite"), {"--operator-key-file", keyFile}));
        // waitForFinished() returns false for a process that has already ended, so the state is
        // looked at first. The exit code means something only after the end.
        QVERIFY(refused.process.state() == QProcess::NotRunning ||
                refused.process.waitForFinished(15000));
        QCOMPARE(refused.process.exitCode(), 2);
    }

    // A database of the schema before players is brought to this one, its games kept; they
    // count for players from their next write on.
    void earlierSchemaIsMigrated()
    {
        // Nothing here creates the "v3" folder, so the first start on this path depends on its
        // being made along the way.
        const QString file = folder.filePath("v3/series.sqlite");
        QString id;
        {
            // The old database is made by letting the present service write one and then taking
            // away what the later schema added.
            ServiceProcess old;
            QVERIFY(old.start(file));
            QTcpSocket socket;
            id = old.connectClient(socket);
            send(socket, "name\np1\nAnn\n");
            // Waits until the name has arrived, so that there is something to find again after the
            // migration.
            QVERIFY(!old.waitForSeries(id,
                                       [](const QJsonObject& s) {
                                           return s["names"].toArray().at(0) == "Ann";
                                       })
                         .isEmpty());
            // The service must have let go of the file before its tables are changed underneath
            // it.
            QVERIFY(old.stop());
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v3");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // The order matters: SQLite refuses to drop a column that an index still uses, so the
            // indexes go before the columns. A column added to the schema later has to be removed
            // here as well, or the file is no longer a true older one.
            for (const char* statement :
                 {"DROP TABLE players", "DROP TABLE player_pairs", "DROP TABLE ratings",
                  "DROP TABLE rated_games", "DROP TABLE player_aliases",
                  "DROP INDEX game_players_player", "DROP INDEX game_players_name",
                  "DROP INDEX games_ended", "ALTER TABLE games DROP COLUMN ended_ms",
                  "DROP TABLE stations", "DROP INDEX series_station",
                  "ALTER TABLE series DROP COLUMN station"})
                QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
            // SQLite drops one column per ALTER TABLE, hence a statement for each.
            for (const char* column : {"kos1", "kos2", "kos3", "kos4", "player_name", "name_key",
                                       "player_key", "place", "out_second", "played_ms"})
                QVERIFY2(q.exec(QStringLiteral("ALTER TABLE game_players DROP COLUMN ") + column),
                         qPrintable(q.lastError().text()));
            // The stored version is what marks the file as old; without this the tables would be
            // gone while the file still claimed the present schema.
            QVERIFY(q.exec("UPDATE schema_version SET version = 3"));
        }
        QSqlDatabase::removeDatabase("v3");
        ServiceProcess migrated;
        QVERIFY(migrated.start(file));
        // The series written before the migration keeps its id and its name.
        QCOMPARE(migrated.get("/api/series/" + id).json()["names"].toArray().at(0).toString(),
                 QString("Ann"));
        QTcpSocket socket;
        QString next;
        // New games on the migrated file must be counted and rated as on a fresh one. The earlier
        // series adds no one to the leaderboard, so evening() still finds its three players.
        evening(migrated, socket, &next);
        QCOMPARE(
            migrated.get(path("/api/players/", Zoe)).json()["totals"].toObject()["games"].toInt(),
            2);
    }
};

// Runs the tests under a QCoreApplication, which gives the sockets and network requests their
// event loop without needing a display. The moc output is included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStatsdPlayers)
#include "tst_statsdplayers.moc"
