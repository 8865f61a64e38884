// The service's reads: a stored series, or the list of series, as the JSON API gives them.
#include "statsd/storage/SeriesReader.h"

#include "protocol/FigureKeys.h"
#include "statsd/intake/SeriesState.h"
#include "statsd/storage/DatabaseConnection.h"
#include "statsd/storage/Schema.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>

namespace {

// Formats milliseconds since the epoch as ISO 8601 text in UTC with the milliseconds kept: 0
// becomes 1970-01-01T00:00:00.000Z. The result doesn't depend on the time zone of the machine the
// service runs on.
QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The players a series has: its rows of any other player are left out.
bool isPlayer(int player)
{
    // series() uses the number less one as an index into arrays of four, so a row must pass this
    // test before it reaches them.
    return player >= 1 && player <= 4;
}

} // namespace

SeriesReader::SeriesReader(DatabaseConnection* databaseConnection) : connection(databaseConnection)
{}

SeriesReader::~SeriesReader() = default; // the statements go before their connection

QString SeriesReader::errorString() const
{
    return connection->errorString();
}

// The error is kept by the connection, not here, so errorString() gives the connection's error,
// also when something else that uses the connection set it.
bool SeriesReader::fail(const QString& what, const QString& error)
{
    return connection->fail(what, error);
}

void SeriesReader::forgetStatements()
{
    readHead.reset();
    readGames.reset();
    readPlayers.reset();
    readSamples.reset();
}

bool SeriesReader::reconnect()
{
    // Dropped first, because the kept statements belong to the connection as it was before
    // reopen(). The next series() prepares each of them again through its empty slot.
    forgetStatements();
    return connection->reopen();
}

void SeriesReader::ignore(const QString& row)
{
    // Only the first row's description is kept; later ones just raise the count, so many bad rows
    // don't make the log entry grow.
    if (lastIgnored.rows++ == 0)
        lastIgnored.first = row;
}

// Builds the answer from up to four reads: the series row, its games, their players, and the
// samples of the last game. The later steps place their rows by the game positions found in the
// second. `out` is written only at the end, so on Missing or Failed it keeps what the caller had
// in it.
SeriesReader::Read SeriesReader::series(const QByteArray& seriesId, qint64 nowMs, QJsonObject* out)
{
    const QString id = QString::fromLatin1(seriesId);
    // Cleared before anything can return, so ignored() speaks of this call only, even when it ends
    // in Missing or Failed.
    lastIgnored = Ignored();
    // Kept prepared: on PostgreSQL a statement prepared afresh costs two more round trips.
    auto done = qScopeGuard([this] {
        // Runs on every way out of the method. A slot is still empty when its statement was never
        // prepared, for instance the samples of a series without games.
        for (auto* slot : {&readHead, &readGames, &readPlayers, &readSamples}) {
            if (*slot)
                (*slot)->finish(); // SQLite: ends the read, so the log can be checkpointed
        }
    });
    QSqlQuery* const headQuery = connection->prepared(
        readHead,
        "SELECT created_ms, updated_ms, alive_ms, open, name1, name2, name3, name4,"
        " scores, rounds, resets, continues, continued_by, station FROM series WHERE id = ?");
    if (!headQuery)
        return Read::Failed;
    QSqlQuery& head = *headQuery;
    head.addBindValue(id);
    if (!head.exec()) {
        fail(QStringLiteral("cannot read a series"), head.lastError().text());
        return Read::Failed;
    }
    if (!head.next())
        return Read::Missing;
    QJsonArray names;
    for (int i = 4; i < 8; ++i)
        names.append(head.value(i).toString());
    // An open flag alone isn't enough, as a killed service leaves it set. The bound is strict:
    // with nowMs at 100000 and a window of 8000, a heartbeat at 92001 is live and one at 92000 is
    // not. list() applies the same test in SQL, so change both together.
    const bool live =
        head.value(3).toInt() == 1 && head.value(2).toLongLong() > nowMs - Schema::LiveWindowMs;
    QJsonObject result{{"id", id},
                       {"live", live},
                       {"created", isoTime(head.value(0).toLongLong())},
                       {"updated", isoTime(head.value(1).toLongLong())},
                       {"names", names},
                       {"scores", head.value(8).toString()},
                       {"rounds", head.value(9).toInt()},
                       {"resets", head.value(10).toInt()}};
    // Links between a series and the one its setup went on with when it could not be
    // continued; only where there is one.
    if (!head.value(11).toString().isEmpty())
        result.insert("continues", head.value(11).toString());
    if (!head.value(12).toString().isEmpty())
        result.insert("continuedBy", head.value(12).toString());
    // Series stored before the station column was added hold its empty default, and get no such
    // member.
    if (!head.value(13).toString().isEmpty())
        result.insert("station", head.value(13).toString());

    QSqlQuery* const gamesQuery = connection->prepared(
        readGames,
        "SELECT number, stage, seconds, ended_ms FROM games WHERE series_id = ? ORDER BY number");
    if (!gamesQuery)
        return Read::Failed;
    QSqlQuery& games = *gamesQuery;
    games.addBindValue(id);
    QVector<QJsonObject> gameList;
    QHash<int, int> gameIndex; // game number -> position in gameList
    QHash<int, qint64> secondsOf;
    if (!games.exec()) {
        fail(QStringLiteral("cannot read the games"), games.lastError().text());
        return Read::Failed;
    }
    {
        while (games.next()) {
            const int number = games.value(0).toInt();
            // Taken before the game is appended, when the list's size is still the position the
            // game is about to get.
            gameIndex.insert(number, gameList.size());
            secondsOf.insert(number, games.value(2).toLongLong());
            QJsonObject game{{"number", number},
                             {"stage", games.value(1).toString()},
                             {"seconds", double(games.value(2).toLongLong())}};
            // The end is null for a game that has none stored, including games from before the
            // column existed; both members are then absent rather than zero.
            if (!games.value(3).isNull()) {
                game.insert("ended", isoTime(games.value(3).toLongLong()));
                game.insert("endedMs", double(games.value(3).toLongLong()));
            }
            gameList.append(game);
        }
    }
    QVector<QJsonArray> playersOf(gameList.size());
    // Each game's KO matrix (row: the KO-ing player, column: the victim) and their sum.
    const QJsonArray noKos{0.0, 0.0, 0.0, 0.0};
    // Starts every game with a full four by four matrix of zeros, so a port without a player row
    // still has its row and the matrix keeps its shape.
    QVector<QVector<QJsonArray>> kosOf(gameList.size(), QVector<QJsonArray>(4, noKos));
    double seriesKos[4][4] = {};

    // The figures' columns follow the order of FigureKeys, and the values are read back by
    // position: 0 to 2 are the game, player and character, the figures start at 3, then come the
    // four KO counts, the name, the placing and the second out. A column added in the middle
    // shifts all the indexes after it.
    QString columns;
    for (const FigureKey& figure : FigureKeys)
        columns += QStringLiteral(", %1").arg(QLatin1String(figure.column));
    columns += QStringLiteral(", kos1, kos2, kos3, kos4");
    QSqlQuery* const playersQuery = connection->prepared(
        readPlayers,
        QStringLiteral("SELECT game_number, player, character_name%1, player_name, place,"
                       " out_second FROM game_players"
                       " WHERE series_id = ? ORDER BY game_number, player")
            .arg(columns));
    if (!playersQuery)
        return Read::Failed;
    QSqlQuery& players = *playersQuery;
    players.addBindValue(id);
    if (!players.exec()) {
        fail(QStringLiteral("cannot read the players"), players.lastError().text());
        return Read::Failed;
    }
    {
        while (players.next()) {
            const int number = players.value(0).toInt();
            // The table's foreign key ties a player row to its series, not to a game, so a row can
            // name a game that isn't there. It is passed over without being counted by ignored().
            if (!gameIndex.contains(number))
                continue;
            const int playerNumber = players.value(1).toInt();
            if (!isPlayer(playerNumber)) {
                ignore(QStringLiteral("game_players: player %1 in game %2")
                           .arg(playerNumber)
                           .arg(number));
                continue;
            }
            QJsonObject player{{"player", playerNumber},
                               {"character", players.value(2).toString()}};
            QJsonObject raw;
            // Null figures stay out of `raw`, so the "figures" member shows what was really
            // reported, while the named members below give 0 for a missing one.
            for (int f = 0; f < FigureCount; ++f) {
                if (!players.value(3 + f).isNull())
                    raw.insert(FigureKeys[f].key, players.value(3 + f).toDouble());
            }
            QJsonArray kosRow;
            for (int v = 0; v < 4; ++v) {
                const QVariant count = players.value(3 + FigureCount + v);
                if (!count.isNull())
                    raw.insert(QStringLiteral("kos%1").arg(v + 1), count.toDouble());
                kosRow.append(count.toDouble()); // unreported: none
                // Adds the game's count to the series' matrix: 3 KOs of port 2 by player 1 in one
                // game and 2 in the next make 5 in row 0, column 1.
                seriesKos[playerNumber - 1][v] += count.toDouble();
            }
            kosOf[gameIndex.value(number)][playerNumber - 1] = kosRow;
            const qint64 seconds = secondsOf.value(number);
            // A key that isn't in `raw` gives 0.
            auto figure = [&](const char* key) { return raw.value(key).toDouble(); };
            player.insert("kills", figure("kills"));
            // Deaths are counted from four stocks: 1 left means 3 deaths. Without the check,
            // unreported stocks would read as 0 and show as 4 deaths.
            player.insert("deaths", raw.contains("stocks") ? 4 - figure("stocks") : 0.0);
            player.insert("damage", figure("damage"));
            player.insert("dpm", SeriesState::perMinute(figure("damage"), seconds));
            player.insert("actions", figure("actions"));
            player.insert("apm", SeriesState::perMinute(figure("actions"), seconds));
            player.insert("suicides", figure("suicides"));
            player.insert("rolls", figure("rolls"));
            player.insert("spotDodges", figure("spotDodges"));
            player.insert("airDodges", figure("airDodges"));
            player.insert("shieldPercentage", figure("shieldedPercentage"));
            player.insert("figures", raw);
            // Place and second out are left out when null, so that an unknown placing can't be
            // taken for a number.
            const int more = 3 + FigureCount + 4; // the name, the placing, the second out
            player.insert("name", players.value(more).toString());
            if (!players.value(more + 1).isNull())
                player.insert("placing", players.value(more + 1).toInt());
            if (!players.value(more + 2).isNull())
                player.insert("out", double(players.value(more + 2).toLongLong()));
            playersOf[gameIndex.value(number)].append(player);
        }
    }
    QJsonArray gameArray;
    // gameList, playersOf and kosOf share their positions, so one index joins the three parts of a
    // game.
    for (int i = 0; i < gameList.size(); ++i) {
        QJsonObject game = gameList[i];
        game.insert("players", playersOf[i]);
        QJsonArray kos;
        for (const QJsonArray& row : kosOf[i])
            kos.append(row);
        game.insert("kos", kos);
        gameArray.append(game);
    }
    result.insert("games", gameArray);
    QJsonArray kos;
    for (const auto& row : seriesKos)
        kos.append(QJsonArray{row[0], row[1], row[2], row[3]});
    result.insert("kos", kos);

    // The plots: the samples of the last game.
    QJsonObject plot;
    // The games were read in order of number, so the last in the list has the highest number. A
    // series without games gets an empty plot object.
    if (!gameList.isEmpty()) {
        const int number = gameList.last().value("number").toInt();
        QSqlQuery* const samplesQuery = connection->prepared(
            readSamples, "SELECT second, player, damage, apm FROM samples WHERE series_id = ?"
                         " AND game_number = ? ORDER BY second, player");
        if (!samplesQuery)
            return Read::Failed;
        QSqlQuery& samples = *samplesQuery;
        samples.addBindValue(id);
        samples.addBindValue(number);
        QJsonArray seconds;
        QJsonArray damage[4], apm[4];
        if (!samples.exec()) {
            fail(QStringLiteral("cannot read the samples"), samples.lastError().text());
            return Read::Failed;
        }
        {
            qint64 lastSecond = -1;
            while (samples.next()) {
                const qint64 second = samples.value(0).toLongLong();
                const int player = samples.value(1).toInt();
                // Tested before a new second is opened, so a second that has only ignored rows
                // adds no point to the plot.
                if (!isPlayer(player)) {
                    ignore(QStringLiteral("samples: player %1 at second %2 of game %3")
                               .arg(player)
                               .arg(second)
                               .arg(number));
                    continue;
                }
                // The rows come sorted by second, so a change of second starts a new point. All
                // four players get a 0 there first, which keeps every line as long as `seconds`:
                // if second 5 has samples of players 1 and 3 only, players 2 and 4 stay at 0. The
                // test for an empty list opens the first point whatever its second is.
                if (second != lastSecond || seconds.isEmpty()) {
                    seconds.append(double(second));
                    lastSecond = second;
                    for (int p = 0; p < 4; ++p) {
                        damage[p].append(0.0);
                        apm[p].append(0.0);
                    }
                }
                // Replaces the 0 just added for this second; the last element is always the
                // current point.
                damage[player - 1][damage[player - 1].size() - 1] = samples.value(2).toDouble();
                apm[player - 1][apm[player - 1].size() - 1] = samples.value(3).toDouble();
            }
        }
        QJsonArray damageArray, apmArray;
        for (int p = 0; p < 4; ++p) {
            damageArray.append(damage[p]);
            apmArray.append(apm[p]);
        }
        plot = QJsonObject{
            {"game", number}, {"seconds", seconds}, {"damage", damageArray}, {"apm", apmArray}};
    }
    result.insert("plot", plot);
    *out = result;
    return Read::Found;
}

bool SeriesReader::list(qint64 nowMs, QJsonObject* out)
{
    QSqlDatabase db = connection->database();
    QSqlQuery query(db);
    // Ordering by the computed `live` comes before the limit, so when there are more series than
    // ListLimit those that aren't live are cut first. The id settles equal times, which keeps the
    // order the same from one call to the next.
    query.prepare("SELECT id, updated_ms, name1, name2, name3, name4, scores, rounds,"
                  " (SELECT COUNT(*) FROM games g WHERE g.series_id = s.id),"
                  " CASE WHEN open = 1 AND alive_ms > ? THEN 1 ELSE 0 END AS live"
                  " FROM series s ORDER BY live DESC, updated_ms DESC, id LIMIT ?");
    // Bound by position: the first placeholder is the heartbeat bound inside CASE, the second the
    // limit.
    query.addBindValue(nowMs - Schema::LiveWindowMs);
    query.addBindValue(ListLimit);
    QJsonArray series;
    if (!query.exec())
        return fail(QStringLiteral("cannot read the list"), query.lastError().text());
    {
        while (query.next()) {
            QJsonArray names;
            for (int i = 2; i < 6; ++i)
                names.append(query.value(i).toString());
            series.append(QJsonObject{{"id", query.value(0).toString()},
                                      {"live", query.value(9).toInt() == 1},
                                      {"updated", isoTime(query.value(1).toLongLong())},
                                      {"names", names},
                                      {"scores", query.value(6).toString()},
                                      {"rounds", query.value(7).toInt()},
                                      {"games", query.value(8).toInt()}});
        }
    }
    *out = QJsonObject{{"series", series}};
    return true;
}
