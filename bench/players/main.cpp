// bench-players: the service with weeks of play in its database, and how fast it answers the
// pages of players, pairs of players and the leaderboard.
//
// It fills a fresh database through the service's own intake, as setups would: 20,000 series
// of 100,000 games in all (--series, --games), each over a connection of its own, 16 at a time
// (--connections), four players each from a pool of a few hundred names (--players). The
// service runs under libfaketime (Debian's faketime) with its clock set, as the fill goes on,
// to evenings spread over the last --weeks weeks, so that the games carry the times of a real
// month of play. Then a service started normally on that database answers --requests requests
// of each path on one kept-alive connection; it prints p50, p99 and the slowest, and the
// answers' statuses. Paths may hold {player}, {other} (two players who played together),
// {series}, {day} (YYYY-MM-DD), {from} and {to} (a week's bounds, YYYY-MM-DD), each request
// taking the next value.
//   bench-players [--databases sqlite,postgresql] [--series N] [--games N] [--players N]
//                 [--connections N] [--weeks W] [--requests R] [--paths LIST]
#include "bench/players/PlayerPool.h"
#include "bench/players/SeriesGenerator.h"
#include "protocol/MessageParser.h"
#include "statsd/tests/PostgresCluster.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <httplib.h>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr const char* FakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

const char* const DefaultPaths =
    "/players/{player},/versus/{player}/{other},/leaderboard,/leaderboard?day={day},"
    "/leaderboard?from={from}&to={to},/players,/series/{series},/api/players/{player},"
    "/api/versus/{player}/{other},/api/leaderboard,/api/leaderboard?day={day},/api/players,"
    "/api/series/{series}";

void say(const char* format, const QString& text = QString())
{
    std::printf(format, qPrintable(text));
    std::fflush(stdout);
}

// Waits up to `ms` for `ready`, serving events meanwhile.
bool waitUntil(const std::function<bool()>& ready, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() >= ms)
            return false;
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

// ringside-statsd as a process; under libfaketime when `clockFile` is given.
struct Service
{
    QProcess process;
    quint16 port = 0;
    quint16 httpPort = 0;

    bool start(const QString& database, const QString& log, const QString& clockFile = QString())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!clockFile.isEmpty()) {
            env.insert("LD_PRELOAD", FakeTimeLibrary);
            env.insert("FAKETIME_TIMESTAMP_FILE", clockFile);
            env.insert("FAKETIME_NO_CACHE", "1"); // the clock file is read at every look
            // The service's timers go by the real monotonic clock; only the dates are moved.
            env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationDirPath() + "/ringside-statsd",
                      {"--port", "0", "--http-port", "0", "--database", database, "--log", log,
                       "--quiet", "--max-connections", "1000", "--connections-per-peer", "1000",
                       "--http-connections-per-peer", "1000", "--streams-per-peer", "1000"});
        QJsonObject listening;
        waitUntil(
            [&] {
                QFile file(log);
                if (file.open(QIODevice::ReadOnly))
                    listening = QJsonDocument::fromJson(file.readLine()).object();
                return !listening.isEmpty() || process.state() == QProcess::NotRunning;
            },
            30000);
        port = quint16(listening["port"].toInt());
        httpPort = quint16(listening["httpPort"].toInt());
        return port && httpPort;
    }

    // SIGTERM: the service writes what waits, then ends.
    bool stop()
    {
        process.terminate();
        return waitUntil([&] { return process.state() == QProcess::NotRunning; }, 300000) &&
               process.exitCode() == 0;
    }
};

// Reads back what the generator wrote and checks that every finished game adds up: each
// port's lost stocks are the KOs of it by the others plus its self-destructs, each port's
// kills the sum of its KOs, and exactly one port left with stocks unless time ran out.
QString checkSeries(const QByteArray& bytes)
{
    MessageParser parser;
    parser.append(bytes);
    Message m;
    int stocks[4], kills[4], suicides[4], kos[4][4];
    qint64 seconds = 0;
    bool open = false;
    auto begin = [&] {
        for (int p = 0; p < 4; ++p) {
            stocks[p] = 4;
            kills[p] = suicides[p] = 0;
            for (int v = 0; v < 4; ++v)
                kos[p][v] = 0;
        }
        seconds = 0;
        open = true;
    };
    auto end = [&]() -> QString {
        int left = 0;
        for (int v = 0; v < 4; ++v) {
            int taken = suicides[v], row = 0;
            for (int p = 0; p < 4; ++p) {
                taken += kos[p][v];
                row += kos[v][p];
            }
            if (taken != 4 - stocks[v])
                return QStringLiteral("port %1 lost %2 stocks, taken %3")
                    .arg(v + 1)
                    .arg(4 - stocks[v])
                    .arg(taken);
            if (row != kills[v])
                return QStringLiteral("port %1: %2 kills, %3 KOs")
                    .arg(v + 1)
                    .arg(kills[v])
                    .arg(row);
            left += stocks[v] > 0;
        }
        if (left != 1 && seconds < 480)
            return QStringLiteral("%1 ports left before time").arg(left);
        open = false;
        return QString();
    };
    begin();
    while (parser.next(&m) == MessageParser::Result::Message) {
        if (m.command == "newRound")
            begin();
        else if (m.command == "scores") {
            const QString error = end();
            if (!error.isEmpty())
                return error;
        } else if (m.command == "update" && m.arguments[0] != "null") {
            const int p = m.arguments[0].mid(1).toInt() - 1;
            const QByteArray& key = m.arguments[1];
            const int value = int(m.arguments[2].toDouble());
            if (key == "stocks")
                stocks[p] = value;
            else if (key == "kills")
                kills[p] = value;
            else if (key == "suicides")
                suicides[p] = value;
            else if (key.startsWith("kos"))
                kos[p][key.mid(3).toInt() - 1] = value;
        } else if (m.command == "update" && m.arguments[1] == "seconds") {
            seconds = m.arguments[2].toLongLong();
        }
    }
    Q_UNUSED(open)
    return QString();
}

struct Played
{
    QStringList players;                // canonical names of everyone who played
    std::vector<QPair<int, int>> pairs; // pool indexes of players who met
    QByteArrayList series;              // ids
    QStringList days;                   // YYYY-MM-DD
};

struct Fill
{
    int series = 20000;
    qint64 games = 100000;
    int connections = 16;
    int weeks = 4;
    int players = 300;
};

// The evening (UTC) that the i-th of n series falls on: weeks of evenings ending yesterday,
// each from 18:00 to midnight.
qint64 eveningMs(int i, int n, int weeks)
{
    const qint64 days = qint64(weeks) * 7;
    const QDateTime first =
        QDateTime(QDateTime::currentDateTimeUtc().date().addDays(-days), QTime(18, 0), Qt::UTC);
    const double at = double(i) * double(days) / double(n);
    const qint64 day = qint64(at);
    return first.toMSecsSinceEpoch() + day * 86400000 + qint64((at - double(day)) * 6 * 3600000);
}

bool writeClock(const QString& file, qint64 fakeMs)
{
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const qint64 offset = (fakeMs - QDateTime::currentMSecsSinceEpoch()) / 1000;
    out.write((offset < 0 ? "-" : "+") + QByteArray::number(qAbs(offset)) + "\n");
    return out.commit();
}

// Feeds the series to the service; false when a connection failed.
bool fill(const Fill& f, const QString& database, const QString& folder, Played* played)
{
    std::mt19937_64 random(30);
    PlayerPool pool(f.players, random);
    for (int i = 0; i < pool.size(); ++i)
        played->players << pool.at(i).name;
    SeriesGenerator generator(pool, random);

    const QString clock = folder + "/faketime.rc";
    writeClock(clock, eveningMs(0, f.series, f.weeks));
    Service service;
    if (!service.start(database, folder + "/fill.log", clock)) {
        say("bench-players: the service did not start under faketime\n");
        return false;
    }
    // Series sizes around the mean, adding up to the games asked for.
    std::vector<int> sizes(size_t(f.series), int(f.games / f.series));
    for (qint64 extra = f.games - qint64(sizes[0]) * f.series, i = 0; extra > 0; --extra, ++i)
        ++sizes[size_t(i % f.series)];
    for (size_t i = 0; i + 1 < sizes.size(); i += 2) {
        const int shift =
            std::uniform_int_distribution<int>(0, qMin(sizes[i], sizes[i + 1]) - 1)(random) % 3;
        sizes[i] -= shift;
        sizes[i + 1] += shift;
    }

    QSet<QPair<int, int>> met;
    std::map<int, qint64> gamesOf; // by pool index
    int next = 0, done = 0, failed = 0, checked = 0;
    QString badSeries;
    // Each setup's connection sends one series, then closes; the next series takes its place.
    // The fill keeps to what the service's writer has stored: a setup starts its next series
    // only while fewer than MaxBacklog messages wait to be written, so that no series is given
    // up for a writer that fell behind (the service's bound on what waits: docs/service.md).
    constexpr qint64 MaxBacklog = 100000;
    qint64 backlog = 0, mostBacklog = 0;
    int idle = 0; // setups waiting for the backlog to shrink
    httplib::Client metrics("127.0.0.1", service.httpPort);
    QTimer watch;
    std::function<void()> start;
    // Refused messages are taken but never saved (today's service refuses the KO counts):
    // the log says which.
    QFile fillLog(folder + "/fill.log");
    qint64 refusedSoFar = 0;
    QByteArray logTail; // a line the service is still writing
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (fillLog.isOpen() || fillLog.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            logTail += fillLog.readAll();
            const int lineEnd = logTail.lastIndexOf('\n') + 1;
            refusedSoFar += logTail.left(lineEnd).count("\"refused\"");
            logTail.remove(0, lineEnd);
        }
        if (auto result = metrics.Get("/api/metrics")) {
            const QJsonObject m =
                QJsonDocument::fromJson(QByteArray::fromStdString(result->body)).object();
            backlog = qint64(m["messages"].toDouble() - m["saved"].toDouble()) - refusedSoFar;
            mostBacklog = qMax(mostBacklog, backlog);
        }
        for (; idle > 0 && backlog < MaxBacklog; --idle)
            start();
    });
    watch.start(100);
    start = [&] {
        if (next >= f.series)
            return;
        if (backlog >= MaxBacklog) {
            ++idle;
            return;
        }
        const int index = next++;
        const SeriesGenerator::Series series = generator.next(sizes[size_t(index)]);
        if (checked < 500) { // the first ones read back and checked
            ++checked;
            const QString error = checkSeries(series.bytes);
            if (!error.isEmpty() && badSeries.isEmpty())
                badSeries = error;
        }
        for (int a = 0; a < 4; ++a) {
            if (series.players[a] >= 0)
                gamesOf[series.players[a]] += sizes[size_t(index)];
            for (int b = a + 1; b < 4; ++b) {
                if (series.players[a] >= 0 && series.players[b] >= 0)
                    met.insert(qMakePair(qMin(series.players[a], series.players[b]),
                                         qMax(series.players[a], series.players[b])));
            }
        }
        if (index % 20 == 0)
            writeClock(clock, eveningMs(index, f.series, f.weeks));
        auto* raw = new QTcpSocket;
        auto greeting = std::make_shared<QByteArray>();
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [=, &played] {
            if (greeting->count('\n') >= 2)
                return;
            *greeting += raw->readAll();
            if (greeting->count('\n') >= 2) {
                played->series << greeting->split('\n').value(1);
                raw->write(series.bytes);
                raw->disconnectFromHost();
            }
        });
        QObject::connect(raw, &QTcpSocket::disconnected, raw, [=, &done, &start] {
            ++done;
            raw->deleteLater();
            QTimer::singleShot(0, QCoreApplication::instance(), [&start] { start(); });
        });
        QObject::connect(raw, &QAbstractSocket::errorOccurred, raw,
                         [=, &failed](QAbstractSocket::SocketError error) {
                             if (error != QAbstractSocket::RemoteHostClosedError)
                                 ++failed;
                         });
        raw->connectToHost(QHostAddress::LocalHost, service.port);
    };

    QElapsedTimer clockTime;
    clockTime.start();
    for (int c = 0; c < f.connections; ++c)
        start();
    qint64 reported = 0;
    waitUntil(
        [&] {
            if (clockTime.elapsed() - reported >= 10000) {
                reported = clockTime.elapsed();
                std::printf("  %d series sent, %.0f s\n", done, double(reported) / 1000.0);
                std::fflush(stdout);
            }
            return done >= f.series || failed > 0 || service.process.state() != QProcess::Running;
        },
        3600000);
    const double sending = double(clockTime.elapsed()) / 1000.0;
    // Every byte sent taken before the service is told to end: a connection's last bytes may
    // still wait in its socket after the setup closed it.
    qint64 taken = 0;
    waitUntil(
        [&] {
            if (auto result = metrics.Get("/api/metrics"))
                taken = qint64(QJsonDocument::fromJson(QByteArray::fromStdString(result->body))
                                   .object()["messages"]
                                   .toDouble());
            return taken >= generator.totals().messages;
        },
        60000);
    watch.stop();
    const bool stopped = service.stop();
    // What the service logged as errors during the fill (a series given up, a refused message).
    QFile log(folder + "/fill.log");
    int errors = 0, refused = 0;
    if (log.open(QIODevice::ReadOnly)) {
        while (!log.atEnd()) {
            const QByteArray line = log.readLine();
            if (line.contains("\"event\":\"error\""))
                ++errors;
            else if (line.contains("\"refused\""))
                ++refused;
        }
    }
    const double all = double(clockTime.elapsed()) / 1000.0;
    const SeriesGenerator::Totals& t = generator.totals();
    std::printf("filled: %lld series, %lld games (%lld finished, %lld at time, %lld left "
                "unfinished), %lld unnamed ports, %lld messages; %lld stocks lost: %lld KOs, %lld "
                "self-destructs; mean game %.0f s\n",
                t.series, t.games, t.finished, t.timedOut, t.unfinished, t.unnamedPorts, t.messages,
                t.stocksLost, t.kos, t.selfDestructs,
                double(t.gameSeconds) / double(qMax<qint64>(1, t.games)));
    std::printf("intake: sent in %.1f s (%.0f messages/s, %.0f series/s), written by %.1f s; %d "
                "connections failed; first %d series checked: %s\n"
                "service: %d errors and %d refused messages in its log; at most %lld messages "
                "waited to be written\n",
                sending, double(t.messages) / sending, double(t.series) / sending, all, failed,
                checked, badSeries.isEmpty() ? "every game adds up" : qPrintable(badSeries), errors,
                refused, mostBacklog);
    std::fflush(stdout);
    qint64 most = 0, least = 1 << 30;
    for (const auto& [player, games] : gamesOf) {
        most = qMax(most, games);
        least = qMin(least, games);
    }
    std::printf("players: %zu played, the busiest in %lld games, the least seen in %lld; %d "
                "pairs met\n",
                gamesOf.size(), most, least, met.size());
    for (const QPair<int, int>& pair : met)
        played->pairs.push_back(pair);
    std::sort(played->pairs.begin(), played->pairs.end());
    return stopped && failed == 0 && badSeries.isEmpty() && done >= f.series && errors == 0;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

QByteArray quoted(const QString& name)
{
    return QUrl::toPercentEncoding(name);
}

// Asks each path `requests` times on one kept-alive connection.
void measure(quint16 httpPort, const QStringList& paths, int requests, const Played& played)
{
    httplib::Client client("127.0.0.1", httpPort);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_url_encode(false); // the names go in already quoted
    client.set_read_timeout(30, 0);
    std::mt19937_64 random(7);
    std::printf("%-44s %8s %9s %9s %9s  %s\n", "path", "requests", "p50 (ms)", "p99 (ms)",
                "max (ms)", "answers");
    for (const QString& path : paths) {
        std::vector<double> ms;
        std::map<int, int> statuses;
        qint64 bytes = 0;
        for (int r = -10; r < requests; ++r) { // ten to warm up
            const size_t n = size_t(r + 10);
            QString target = path;
            const auto& pair = played.pairs[std::uniform_int_distribution<size_t>(
                0, played.pairs.size() - 1)(random)];
            const bool pairPath = path.contains("{other}");
            target.replace("{player}",
                           quoted(pairPath ? played.players[pair.first]
                                           : played.players[int(n) % played.players.size()]));
            target.replace("{other}", quoted(played.players[pair.second]));
            target.replace("{series}", played.series[std::uniform_int_distribution<int>(
                                           0, played.series.size() - 1)(random)]);
            const int day = int(n % size_t(played.days.size()));
            target.replace("{day}", played.days[day]);
            target.replace("{from}", played.days[qMin(day, played.days.size() - 8)]);
            target.replace("{to}", played.days[qMin(day, played.days.size() - 8) + 7]);
            QElapsedTimer clock;
            clock.start();
            httplib::Result result = client.Get(target.toStdString());
            if (!result) // a kept-alive connection the service had closed: once more
                result = client.Get(target.toStdString());
            const double took = double(clock.nsecsElapsed()) / 1e6;
            if (r < 0)
                continue;
            ms.push_back(took);
            ++statuses[result ? result->status : 0];
            if (result)
                bytes += qint64(result->body.size());
        }
        QStringList answers;
        for (const auto& [status, count] : statuses)
            answers << QStringLiteral("%1 × %2").arg(count).arg(status);
        std::printf("%-44s %8d %9.1f %9.1f %9.1f  %s, %lld bytes each\n", qPrintable(path),
                    requests, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0),
                    qPrintable(answers.join(", ")), bytes / qMax(1, requests));
        std::fflush(stdout);
    }
}

// Counts in the filled database, as a check that the fill arrived whole.
QString sqliteCounts(const QString& file)
{
    QString report;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "counts");
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            for (const char* table : {"series", "games", "game_players"}) {
                q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
                report += QStringLiteral("%1 %2 rows, ")
                              .arg(table)
                              .arg(q.next() ? q.value(0).toLongLong() : -1);
            }
            q.exec("SELECT MIN(created_ms), MAX(updated_ms) FROM series");
            if (q.next())
                report += QStringLiteral("from %1 to %2")
                              .arg(QDateTime::fromMSecsSinceEpoch(q.value(0).toLongLong(), Qt::UTC)
                                       .toString(Qt::ISODate),
                                   QDateTime::fromMSecsSinceEpoch(q.value(1).toLongLong(), Qt::UTC)
                                       .toString(Qt::ISODate));
        }
    }
    QSqlDatabase::removeDatabase("counts");
    return report;
}

QString postgresCounts(PostgresCluster& cluster, const QString& name)
{
    QString report;
    for (const char* table : {"series", "games", "game_players"})
        report +=
            QStringLiteral("%1 %2 rows, ")
                .arg(table)
                .arg(cluster.value(name, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)));
    report +=
        "from " + cluster.value(name, "SELECT to_char(to_timestamp(MIN(created_ms) / 1000) AT TIME "
                                      "ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS') FROM series");
    report +=
        " to " + cluster.value(name, "SELECT to_char(to_timestamp(MAX(updated_ms) / 1000) AT TIME "
                                     "ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS') FROM series");
    return report;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption databasesOption("databases", "sqlite, postgresql or both (default).",
                                             "LIST", "sqlite,postgresql");
    const QCommandLineOption seriesOption("series", "Series to fill (default 20000).", "N",
                                          "20000");
    const QCommandLineOption gamesOption("games", "Games in all (default 100000).", "N", "100000");
    const QCommandLineOption playersOption("players", "Players in the pool (default 300).", "N",
                                           "300");
    const QCommandLineOption connectionsOption("connections", "Setups at once (default 16).", "N",
                                               "16");
    const QCommandLineOption weeksOption("weeks", "Weeks of evenings (default 4).", "W", "4");
    const QCommandLineOption requestsOption("requests", "Requests per path (default 300).", "R",
                                            "300");
    const QCommandLineOption pathsOption("paths", "Paths to ask, comma-separated.", "LIST",
                                         DefaultPaths);
    const QCommandLineOption keepOption(
        "keep", "Keep each filled database's folder (its SQLite file, the services' logs) and say "
                "where, to look at the pages on it afterwards.");
    parser.addOptions({databasesOption, seriesOption, gamesOption, playersOption, connectionsOption,
                       weeksOption, requestsOption, pathsOption, keepOption});
    parser.process(app);

    Fill f;
    f.series = qMax(1, parser.value(seriesOption).toInt());
    f.games = qMax<qint64>(f.series, parser.value(gamesOption).toLongLong());
    f.connections = qMax(1, parser.value(connectionsOption).toInt());
    f.weeks = qMax(2, parser.value(weeksOption).toInt());
    f.players = qMax(8, parser.value(playersOption).toInt());
    const int requests = qMax(1, parser.value(requestsOption).toInt());
    const QStringList paths = parser.value(pathsOption).split(',', Qt::SkipEmptyParts);
    if (!QFile::exists(FakeTimeLibrary)) {
        say("bench-players: %s is missing (apt-get install faketime)\n", FakeTimeLibrary);
        return 1;
    }

    for (const QString& kind : parser.value(databasesOption).split(',')) {
        QTemporaryDir folder;
        if (parser.isSet(keepOption)) {
            folder.setAutoRemove(false);
            say("kept: %s\n", folder.path());
        }
        Played played;
        for (int d = f.weeks * 7; d >= 1; --d)
            played.days << QDateTime::currentDateTimeUtc().date().addDays(-d).toString(Qt::ISODate);
        PostgresCluster cluster;
        QString database;
        say("\n== %s\n", kind);
        if (kind == "postgresql") {
            if (!cluster.start()) {
                say("bench-players: PostgreSQL: %s\n", cluster.why());
                return 1;
            }
            database = cluster.createDatabase("players");
        } else {
            database = folder.filePath("series.sqlite");
        }
        if (!fill(f, database, folder.path(), &played)) {
            say("bench-players: the fill failed (%s)\n", folder.path() + "/fill.log");
            folder.setAutoRemove(false);
            return 1;
        }
        say("database: %s\n",
            kind == "postgresql" ? postgresCounts(cluster, "players") : sqliteCounts(database));

        Service service;
        if (!service.start(database, folder.filePath("measure.log"))) {
            say("bench-players: the service did not start\n");
            return 1;
        }
        measure(service.httpPort, paths, requests, played);
        service.stop();
    }
    return 0;
}
