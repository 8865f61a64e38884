// The service's reads about players: the list, a player, two players, the leaderboard.
#include "statsd/storage/PlayerReader.h"

#include "statsd/intake/SeriesState.h"
#include "statsd/ratings/PlacingRating.h"
#include "statsd/storage/DatabaseConnection.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <tuple>
#include <vector>

namespace {

// Milliseconds since the epoch as UTC text, whatever the machine's time zone: 1000 gives
// 1970-01-01T00:00:01.000Z.
QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// The columns of one game_players row that a page shows, under the alias `t`.
QString figureColumns(const char* t)
{
    // The order is a contract with figures(), which reads these columns by offset from the first
    // one. A column added or moved here has to be moved there too, and the queries that use it put
    // their own columns in front.
    return QStringLiteral("%1.player, %1.player_name, %1.character_name, %1.place, %1.kills,"
                          " %1.stocks, %1.damage, %1.actions, %1.suicides, %1.kos1, %1.kos2,"
                          " %1.kos3, %1.kos4")
        .arg(QLatin1String(t));
}
constexpr int FigureColumnCount = 13;

// One player's row of a game, read from `figureColumns` at `at`; its KOs of each port stay in
// `kos` for the caller.
QJsonObject figures(const QSqlQuery& q, int at, qint64 seconds, double kos[4])
{
    // Damage and actions are read ahead because the per-minute figures need them with the game's
    // length; the action count itself does not go into the row.
    const double damage = q.value(at + 6).toDouble();
    const double actions = q.value(at + 7).toDouble();
    // A null place stays null in the JSON. Deaths are counted down from 4 stocks, so 1 left means
    // 3 deaths; null stocks have to be caught first, as they would read as 0 and show 4 deaths for
    // a port that reported none.
    QJsonObject row{{"port", q.value(at).toInt()},
                    {"name", q.value(at + 1).toString()},
                    {"character", q.value(at + 2).toString()},
                    {"placing", q.value(at + 3).isNull() ? QJsonValue() : q.value(at + 3).toInt()},
                    {"kills", q.value(at + 4).toDouble()},
                    {"deaths", q.value(at + 5).isNull() ? 0.0 : 4 - q.value(at + 5).toDouble()},
                    {"damage", damage},
                    {"dpm", SeriesState::perMinute(damage, seconds)},
                    {"apm", SeriesState::perMinute(actions, seconds)},
                    {"suicides", q.value(at + 8).toDouble()}};
    // Slot i holds the KOs of port i + 1, from the columns kos1 to kos4 at offsets 9 to 12.
    for (int i = 0; i < 4; ++i)
        kos[i] = q.value(at + 9 + i).toDouble();
    return row;
}

// The ordinal is worked out as PlayerRating::ordinal() does it, so mu 30 with sigma 4 gives 18.
// Change both together, or the leaderboard's order and the figure it shows part ways.
QJsonObject ratingJson(double mu, double sigma, int games)
{
    return QJsonObject{{"mu", mu}, {"sigma", sigma}, {"ordinal", mu - 3 * sigma}, {"games", games}};
}

// The totals of a `players` row read from column `at` on (series .. seconds).
QJsonObject totals(const QSqlQuery& q, int at)
{
    // At least one game and one second, so that a row still at zero gives averages of 0 instead of
    // a division by zero. For example, 6000 actions in 1800 seconds are 30 minutes and an apm of
    // 200.
    const double games = qMax(1, q.value(at + 1).toInt());
    const double minutes = qMax<qint64>(q.value(at + 8).toLongLong(), 1) / 60.0;
    return QJsonObject{{"series", q.value(at).toInt()},
                       {"games", q.value(at + 1).toInt()},
                       {"wins", q.value(at + 2).toInt()},
                       {"kills", q.value(at + 3).toDouble()},
                       {"deaths", q.value(at + 4).toDouble()},
                       {"suicides", q.value(at + 5).toDouble()},
                       {"damage", q.value(at + 6).toDouble()},
                       {"killsPerGame", q.value(at + 3).toDouble() / games},
                       {"deathsPerGame", q.value(at + 4).toDouble() / games},
                       {"suicidesPerGame", q.value(at + 5).toDouble() / games},
                       {"damagePerGame", q.value(at + 6).toDouble() / games},
                       {"winRate", q.value(at + 2).toDouble() / games},
                       {"apm", q.value(at + 7).toDouble() / minutes}};
}

// Nine columns in the order totals() reads them, from a `players` table that the query has to
// alias as `p`. list() counts on the nine as well: its totals start at column 2, so its rating
// starts at 11.
const char* const TotalColumns =
    "p.series, p.games, p.wins, p.kills, p.deaths, p.suicides, p.damage, p.actions, p.seconds";

} // namespace

// The pointer is kept and used by each later read, so the connection has to exist for as long as
// reads are made.
PlayerReader::PlayerReader(DatabaseConnection* databaseConnection) : connection(databaseConnection)
{}

// The text belongs to the connection, not to one read: a later failure on the same connection
// replaces it and a successful read does not clear it. Ask for it right after a read has failed.
QString PlayerReader::errorString() const
{
    return connection->errorString();
}

// Returns false, so a method with a bool result can return it directly; those that answer with a
// Read note the failure here and return Read::Failed themselves.
bool PlayerReader::fail(const QString& what, const QString& error)
{
    return connection->fail(what, error);
}

// Turns a key into the player it stands for and a name to show. An alias leads to its player in
// one step, and any other key stands for itself. The key is compared as given, with no folding
// here, so it has to be in the stored form already. Callers must go on with *player, not with the
// key they passed, or a merged player's rows are not found. *player may be set even when the
// answer is Missing.
PlayerReader::Read PlayerReader::find(const QString& key, QString* player, QString* name)
{
    QSqlDatabase db = connection->database();
    QSqlQuery alias(db);
    alias.prepare("SELECT player_key FROM player_aliases WHERE alias_key = ?");
    alias.addBindValue(key);
    if (!alias.exec()) {
        fail(QStringLiteral("cannot look an alias up"), alias.lastError().text());
        return Read::Failed;
    }
    *player = alias.next() ? alias.value(0).toString() : key;
    // Rows can carry an empty player_key, which leaderboard() filters out. Without this check the
    // search through game_players below could take such a row for a player.
    if (player->isEmpty())
        return Read::Missing;
    // The name the list shows, else the one of any game (a player whose first game goes on).
    QSqlQuery named(db);
    named.prepare("SELECT name FROM players WHERE player_key = ?");
    named.addBindValue(*player);
    if (!named.exec()) {
        fail(QStringLiteral("cannot read a player"), named.lastError().text());
        return Read::Failed;
    }
    if (named.next()) {
        *name = named.value(0).toString();
        return Read::Found;
    }
    QSqlQuery played(db);
    played.prepare("SELECT player_name FROM game_players WHERE player_key = ? LIMIT 1");
    played.addBindValue(*player);
    if (!played.exec()) {
        fail(QStringLiteral("cannot read a player"), played.lastError().text());
        return Read::Failed;
    }
    // Neither on the list nor in a game: only now is the player missing, as opposed to a database
    // that could not answer.
    if (!played.next())
        return Read::Missing;
    *name = played.value(0).toString();
    return Read::Found;
}

// Goes through find(), so an alias exists as its player does, and a failed query stays distinct
// from an unknown key.
PlayerReader::Read PlayerReader::exists(const QString& key)
{
    QString player, name;
    return find(key, &player, &name);
}

// The players with the most games first, up to ListLimit; the key settles equal counts, so the
// order is the same from one call to the next. *out is written only on success.
bool PlayerReader::list(QJsonObject* out)
{
    QSqlQuery q(connection->database());
    // Column layout: 0 key, 1 name, 2 to 10 the totals, 11 to 13 the rating. The left join keeps
    // players who have no rating yet.
    q.prepare(QStringLiteral("SELECT p.player_key, p.name, %1, r.mu, r.sigma, r.games"
                             " FROM players p LEFT JOIN ratings r ON r.player_key = p.player_key"
                             " ORDER BY p.games DESC, p.player_key LIMIT ?")
                  .arg(QLatin1String(TotalColumns)));
    q.addBindValue(ListLimit);
    if (!q.exec())
        return fail(QStringLiteral("cannot read the players"), q.lastError().text());
    QJsonArray players;
    while (q.next()) {
        QJsonObject player = totals(q, 2);
        player.insert("key", q.value(0).toString());
        player.insert("name", q.value(1).toString());
        // A null mu means the join found no rating. The member is then left out, where reading the
        // nulls would show a rating of 0.
        if (!q.value(11).isNull())
            player.insert("rating", ratingJson(q.value(11).toDouble(), q.value(12).toDouble(),
                                               q.value(13).toInt()));
        players.append(player);
    }
    *out = QJsonObject{{"players", players}};
    return true;
}

// Builds one player's page from separate queries, each bound to the key find() resolved, so an
// alias opens the page of the player it was merged into. The result is collected in a local object
// and handed over at the end: a query that fails halfway leaves *out as it was.
PlayerReader::Read PlayerReader::player(const QString& key, QJsonObject* out)
{
    QString player, name;
    const Read found = find(key, &player, &name);
    if (found != Read::Found)
        return found;
    QSqlDatabase db = connection->database();
    QJsonObject result{{"key", player}, {"name", name}};

    QSqlQuery total(db);
    total.prepare(QStringLiteral("SELECT %1 FROM players p WHERE p.player_key = ?")
                      .arg(QLatin1String(TotalColumns)));
    total.addBindValue(player);
    QSqlQuery rating(db);
    rating.prepare("SELECT mu, sigma, games FROM ratings WHERE player_key = ?");
    rating.addBindValue(player);
    QSqlQuery aliases(db);
    aliases.prepare("SELECT alias_name, merged_ms FROM player_aliases WHERE player_key = ?"
                    " ORDER BY merged_ms");
    aliases.addBindValue(player);
    // The chain stops at the first query that fails and the later ones are not run, so the joined
    // text carries the error of that one.
    if (!total.exec() || !rating.exec() || !aliases.exec()) {
        fail(QStringLiteral("cannot read a player"),
             total.lastError().text() + rating.lastError().text() + aliases.lastError().text());
        return Read::Failed;
    }
    // Both parts are optional: a player whose first game goes on can be found by that game alone,
    // with no row in `players` or `ratings`. The page then has no such member.
    if (total.next())
        result.insert("totals", totals(total, 0));
    if (rating.next())
        result.insert("rating", ratingJson(rating.value(0).toDouble(), rating.value(1).toDouble(),
                                           rating.value(2).toInt()));
    QJsonArray aliasList;
    while (aliases.next())
        aliasList.append(QJsonObject{{"name", aliases.value(0).toString()},
                                     {"merged", isoTime(aliases.value(1).toLongLong())}});
    result.insert("aliases", aliasList);

    // The newest games, through the index on player_key.
    QSqlQuery games(db);
    // Six columns of the game come first, so the figures start at column 6. Series and game number
    // settle equal times, which keeps the cut at GameLimit the same between calls.
    games.prepare(QStringLiteral("SELECT gp.series_id, gp.game_number, g.stage, g.seconds,"
                                 " g.ended_ms, gp.played_ms, %1"
                                 " FROM game_players gp JOIN games g ON g.series_id = gp.series_id"
                                 " AND g.number = gp.game_number WHERE gp.player_key = ?"
                                 " ORDER BY gp.played_ms DESC, gp.series_id DESC,"
                                 " gp.game_number DESC LIMIT ?")
                      .arg(figureColumns("gp")));
    games.addBindValue(player);
    games.addBindValue(GameLimit);
    if (!games.exec()) {
        fail(QStringLiteral("cannot read a player's games"), games.lastError().text());
        return Read::Failed;
    }
    QJsonArray gameList;
    QHash<QString, QJsonObject> seriesOf;
    QStringList seriesOrder; // newest first, by their newest game
    while (games.next()) {
        const QString series = games.value(0).toString();
        const qint64 seconds = games.value(3).toLongLong();
        // Only there because figures() fills it; the page of a single player does not show KOs by
        // port.
        double kos[4];
        QJsonObject game = figures(games, 6, seconds, kos);
        game.insert("series", series);
        game.insert("number", games.value(1).toInt());
        game.insert("stage", games.value(2).toString());
        game.insert("seconds", double(seconds));
        game.insert("ended",
                    games.value(4).isNull() ? QJsonValue() : isoTime(games.value(4).toLongLong()));
        gameList.prepend(game); // oldest first
        // Rows arrive newest first, so the first one seen of a series is its newest game. That
        // fixes both the series' place in seriesOrder and its "played" time.
        if (!seriesOf.contains(series)) {
            seriesOrder << series;
            seriesOf.insert(series, QJsonObject{{"id", series},
                                                {"played", isoTime(games.value(5).toLongLong())},
                                                {"games", 0},
                                                {"wins", 0}});
        }
        // Counts cover the games read here, not the whole series: if the limit cuts a series of 5
        // games after its newest 3, it shows 3.
        QJsonObject& entry = seriesOf[series];
        entry["games"] = entry["games"].toInt() + 1;
        // A game that goes on counts as a game but not as a win, even if a first place is already
        // stored for it.
        if (game["placing"].toInt() == 1 && !game["ended"].isNull())
            entry["wins"] = entry["wins"].toInt() + 1;
    }
    result.insert("games", gameList);
    QJsonArray seriesList;
    // The hash has no order of its own; seriesOrder brings the entries back to newest first.
    for (const QString& series : qAsConst(seriesOrder))
        seriesList.append(seriesOf.value(series));
    result.insert("series", seriesList);

    // Every opponent, as kept when each game finished: through the pairs' primary key.
    QSqlQuery rivals(db);
    // An opponent without a row in `players` is shown by key, which the COALESCE puts in place of
    // the missing name.
    rivals.prepare("SELECT r.other_key, COALESCE(p.name, r.other_key), r.games, r.higher,"
                   " r.lower, r.equal, r.kos_given, r.kos_taken FROM player_pairs r"
                   " LEFT JOIN players p ON p.player_key = r.other_key WHERE r.player_key = ?"
                   " ORDER BY r.games DESC, r.other_key");
    rivals.addBindValue(player);
    if (!rivals.exec()) {
        fail(QStringLiteral("cannot read a player's opponents"), rivals.lastError().text());
        return Read::Failed;
    }
    QJsonArray opponents;
    while (rivals.next())
        opponents.append(QJsonObject{{"key", rivals.value(0).toString()},
                                     {"name", rivals.value(1).toString()},
                                     {"games", rivals.value(2).toInt()},
                                     {"higher", rivals.value(3).toInt()},
                                     {"lower", rivals.value(4).toInt()},
                                     {"equal", rivals.value(5).toInt()},
                                     {"kosGiven", rivals.value(6).toDouble()},
                                     {"kosTaken", rivals.value(7).toDouble()}});
    result.insert("opponents", opponents);
    *out = result;
    return Read::Found;
}

// Compares two players in three steps: list the games both were in, read both rows of the newest
// GameLimit of them, then take the overall score from player_pairs. The games and averages
// therefore cover the listed games, running ones included, while higher, equal and KOs cover
// finished games without that limit, so the two need not add up.
PlayerReader::Read PlayerReader::versus(const QString& keyA, const QString& keyB, QJsonObject* out)
{
    QString a, nameA, b, nameB;
    Read found = find(keyA, &a, &nameA);
    if (found == Read::Found)
        found = find(keyB, &b, &nameB);
    // Missing or Failed for either player ends it here; the second key is not looked up when the
    // first gave no player.
    if (found != Read::Found)
        return found;
    // Their newest games together: each player's games, newest first, from the index on
    // (player_key, played_ms, series_id, game_number, player) alone, met here; then the
    // figures of those games only, by the primary key. Bounded by the two players' games, and
    // no planner's guess at how often they met can make it read more.
    QSqlDatabase db = connection->database();
    // The `out` here is the list to fill and hides the method's own `out`. Forward-only reading
    // spares the driver from keeping rows that are read once.
    auto gamesOf = [&](const QString& key, QVector<std::tuple<QString, int, int>>* out) {
        QSqlQuery list(db);
        list.setForwardOnly(true);
        list.prepare("SELECT series_id, game_number, player FROM game_players"
                     " WHERE player_key = ? ORDER BY played_ms DESC, series_id DESC,"
                     " game_number DESC");
        list.addBindValue(key);
        if (!list.exec())
            return fail(QStringLiteral("cannot read a player's games"), list.lastError().text());
        while (list.next())
            out->append({list.value(0).toString(), list.value(1).toInt(), list.value(2).toInt()});
        return true;
    };
    QVector<std::tuple<QString, int, int>> ofA, ofB;
    if (!gamesOf(a, &ofA) || !gamesOf(b, &ofB))
        return Read::Failed;
    // Looking each game of a up by series and number takes one pass over both lists, instead of
    // comparing each game of one with each of the other.
    QHash<QPair<QString, int>, int> portOfB;
    for (const auto& [series, number, port] : qAsConst(ofB))
        portOfB.insert({series, number}, port);
    QVector<QPair<QString, int>> met; // newest first
    // Follows a's list, which is newest first, so stopping at GameLimit keeps the newest meetings.
    for (const auto& [series, number, port] : qAsConst(ofA)) {
        const int other = portOfB.value({series, number}, 0);
        // 0 stands for a game b was not in, as ports count from 1. The same port on both sides is
        // one and the same row, as when both keys lead to one player, and is no meeting.
        if (other != 0 && other != port && met.size() < GameLimit)
            met.append({series, number});
    }
    // Their rows, by primary key, in pieces.
    QHash<QPair<QString, int>, QPair<int, int>> rowsOf; // game -> (row of a, row of b) below
    // One player's side of one game. Two of these make a meeting; rowsOf ties them together by
    // their positions in `rows`.
    struct Row
    {
        QString series, stage;
        int number = 0;
        qint64 seconds = 0;
        QVariant ended;
        QString key;
        QJsonObject figures;
        double kos[4] = {};
    };
    std::vector<Row> rows;
    // Each game takes two bound values and the players two more, so a statement has at most 102
    // however many games there are. 120 games are read as 50, 50 and 20.
    for (int from = 0; from < met.size(); from += 50) {
        const int count = qMin(50, met.size() - from);
        QStringList games;
        for (int i = 0; i < count; ++i)
            games << QStringLiteral("(gp.series_id = ? AND gp.game_number = ?)");
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT gp.series_id, gp.game_number, g.stage, g.seconds,"
                                 " g.ended_ms, gp.player_key, %1 FROM game_players gp"
                                 " JOIN games g ON g.series_id = gp.series_id"
                                 " AND g.number = gp.game_number"
                                 " WHERE (%2) AND gp.player_key IN (?, ?)")
                      .arg(figureColumns("gp"), games.join(QStringLiteral(" OR "))));
        // Values bind by position: the games' pairs first, in the order of the conditions, then
        // the two players, as the text of the query has them.
        for (int i = from; i < from + count; ++i) {
            q.addBindValue(met[i].first);
            q.addBindValue(met[i].second);
        }
        q.addBindValue(a);
        q.addBindValue(b);
        if (!q.exec()) {
            fail(QStringLiteral("cannot read two players' games"), q.lastError().text());
            return Read::Failed;
        }
        while (q.next()) {
            Row row;
            row.series = q.value(0).toString();
            row.number = q.value(1).toInt();
            row.stage = q.value(2).toString();
            row.seconds = q.value(3).toLongLong();
            row.ended = q.value(4);
            row.key = q.value(5).toString();
            row.figures = figures(q, 6, row.seconds, row.kos);
            // The query sets no order, so either side may come first; -1 marks the one not seen
            // yet. The position is taken before the row is appended, when the size is still the
            // new row's index. Positions stay right when the vector grows and moves its rows,
            // which pointers would not.
            auto at = rowsOf.find({row.series, row.number});
            if (at == rowsOf.end())
                at = rowsOf.insert({row.series, row.number}, {-1, -1});
            (row.key == a ? at->first : at->second) = int(rows.size());
            rows.push_back(row);
        }
    }
    QJsonArray games;
    int higherA = 0, higherB = 0, equal = 0;
    double kosAB = 0, kosBA = 0;
    const char* const summed[] = {"kills", "deaths", "damage", "dpm", "apm", "suicides"};
    QHash<QString, double> sumA, sumB;
    for (auto game = met.crbegin(); game != met.crend(); ++game) { // oldest first
        const QPair<int, int> at = rowsOf.value(*game, {-1, -1});
        // The rows come from a later statement than the list of games, so a side may not have been
        // found. Such a game is left out, as -1 is no position in `rows`.
        if (at.first < 0 || at.second < 0)
            continue;
        const Row& x = rows[size_t(at.first)];
        const Row& y = rows[size_t(at.second)];
        QJsonObject rowA = x.figures, rowB = y.figures;
        const int portA = rowA["port"].toInt(), portB = rowB["port"].toInt();
        // The ports index the four KO slots just below, so a number outside 1 to 4 would read past
        // the array.
        if (portA < 1 || portA > 4 || portB < 1 || portB > 4)
            continue;
        // Each side's KOs are looked up by the other's port. With a on port 1 and b on port 3, a's
        // figure is x.kos[2] and b's is y.kos[0].
        rowA.insert("kosOfOther", x.kos[portB - 1]);
        rowB.insert("kosOfOther", y.kos[portA - 1]);
        // Summed only for games that passed the checks above, the same ones that go into `games`,
        // so the averages can divide by its size.
        for (const char* key : summed) {
            sumA[key] += rowA[key].toDouble();
            sumB[key] += rowB[key].toDouble();
        }
        // Taking the end, stage and length from a's row is enough: both rows were joined to the
        // same game.
        const bool ended = !x.ended.isNull();
        games.append(
            QJsonObject{{"series", x.series},
                        {"number", x.number},
                        {"stage", x.stage},
                        {"seconds", double(x.seconds)},
                        {"ended", ended ? QJsonValue(isoTime(x.ended.toLongLong())) : QJsonValue()},
                        {"a", rowA},
                        {"b", rowB}});
    }
    // Who placed higher and the KOs of each other over every game, as kept when each ended.
    QSqlQuery pair(connection->database());
    // The pair is stored from the first player's side, so one row serves both: `lower`, the games
    // a placed lower in, is b's `higher`, and the KOs a took are the ones b gave.
    pair.prepare("SELECT games, higher, lower, equal, kos_given, kos_taken FROM player_pairs"
                 " WHERE player_key = ? AND other_key = ?");
    pair.addBindValue(a);
    pair.addBindValue(b);
    if (!pair.exec()) {
        fail(QStringLiteral("cannot read two players"), pair.lastError().text());
        return Read::Failed;
    }
    int together = 0;
    if (pair.next()) {
        together = pair.value(0).toInt();
        higherA = pair.value(1).toInt();
        higherB = pair.value(2).toInt();
        equal = pair.value(3).toInt();
        kosAB = pair.value(4).toDouble();
        kosBA = pair.value(5).toDouble();
    } else {
        // Without a stored pair the score is 0 all round, though `games` may still list a meeting
        // that goes on.
        higherA = higherB = equal = 0;
        kosAB = kosBA = 0;
    }
    QJsonObject averageA, averageB;
    // A plain mean over the listed games, each with the same weight: dpm of 100 in a short game
    // and 200 in a long one average 150. With no games listed it is 0, as 0 / 0 is no number JSON
    // can hold.
    for (const char* key : summed) {
        averageA.insert(key, games.isEmpty() ? 0.0 : sumA[key] / games.size());
        averageB.insert(key, games.isEmpty() ? 0.0 : sumB[key] / games.size());
    }
    *out = QJsonObject{{"a", QJsonObject{{"key", a},
                                         {"name", nameA},
                                         {"higher", higherA},
                                         {"kosOfOther", kosAB},
                                         {"averages", averageA}}},
                       {"b", QJsonObject{{"key", b},
                                         {"name", nameB},
                                         {"higher", higherB},
                                         {"kosOfOther", kosBA},
                                         {"averages", averageB}}},
                       {"equal", equal},
                       {"finishedTogether", together},
                       {"games", games}};
    return Read::Found;
}

// Fills `rows` in one of two ways, then writes them out the same way. All-time takes the stored
// ratings; a range is rated from scratch, each player starting at the defaults, so the same player
// can stand differently in the two. The range includes fromMs and excludes toMs, so ranges laid
// end to end do not count a game twice.
bool PlayerReader::leaderboard(qint64 fromMs, qint64 toMs, QJsonObject* out)
{
    QSqlDatabase db = connection->database();
    struct Row
    {
        QString key, name;
        PlayerRating rating;
    };
    std::vector<Row> rows;
    // Both have to be 0. A start of 0 with a real end is a range like any other.
    const bool allTime = fromMs == 0 && toMs == 0;
    if (allTime) {
        // The kept ratings, best first, through the index on ordinal.
        QSqlQuery q(db);
        q.prepare("SELECT r.player_key, p.name, r.mu, r.sigma, r.games FROM ratings r"
                  " LEFT JOIN players p ON p.player_key = r.player_key"
                  " ORDER BY r.ordinal DESC, r.player_key LIMIT ?");
        q.addBindValue(LeaderboardLimit);
        if (!q.exec())
            return fail(QStringLiteral("cannot read the ratings"), q.lastError().text());
        while (q.next())
            rows.push_back(
                {q.value(0).toString(), q.value(1).toString(),
                 PlayerRating{q.value(2).toDouble(), q.value(3).toDouble(), q.value(4).toInt()}});
    } else {
        // The range's games only, through the index on ended_ms, rated in the order they
        // ended.
        QSqlQuery q(db);
        q.setForwardOnly(true); // tens of thousands of rows, read once
        // The grouping below needs a game's rows next to each other; series and number in the
        // order see to that when two games ended in the same millisecond. A game that goes on has
        // a null ended_ms, which fails the comparison and keeps it out.
        q.prepare("SELECT g.series_id, g.number, gp.player_key, gp.place FROM games g"
                  " JOIN game_players gp ON gp.series_id = g.series_id"
                  " AND gp.game_number = g.number"
                  " WHERE g.ended_ms >= ? AND g.ended_ms < ? AND gp.place IS NOT NULL"
                  " AND gp.player_key <> ''"
                  " ORDER BY g.ended_ms, g.series_id, g.number");
        q.addBindValue(fromMs);
        q.addBindValue(toMs);
        if (!q.exec())
            return fail(QStringLiteral("cannot read the range's games"), q.lastError().text());
        PlacingRating rating;
        std::vector<PlacingRating::Placing> game;
        QString series;
        int number = -1;
        while (q.next()) {
            // A new series or number means the previous game is complete and can be rated. The
            // first row also lands here, with `game` still empty, which addGame() ignores as it
            // does any game with fewer than two players.
            if (q.value(0).toString() != series || q.value(1).toInt() != number) {
                rating.addGame(game);
                game.clear();
                series = q.value(0).toString();
                number = q.value(1).toInt();
            }
            game.push_back({q.value(2).toString(), q.value(3).toInt()});
        }
        // No row follows the last game to set it off, so it is rated here; without this the newest
        // game of the range would be lost.
        rating.addGame(game);
        for (auto it = rating.ratings().cbegin(); it != rating.ratings().cend(); ++it)
            rows.push_back({it.key(), QString(), it.value()});
        // The ratings come out of a hash in no useful order. Keys are unique there, so settling
        // equal ordinals by key gives one fixed order, the same rule as the all-time query's.
        std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
            return x.rating.ordinal() != y.rating.ordinal()
                       ? x.rating.ordinal() > y.rating.ordinal()
                       : x.key < y.key;
        });
        // Cut after sorting and before the names are looked up, so only names that will be shown
        // are read.
        if (int(rows.size()) > LeaderboardLimit)
            rows.resize(LeaderboardLimit);
        // Their names, by primary key.
        QHash<QString, QString> names;
        // 450 rows are looked up as 200, 200 and 50. The loop that makes the marks and the one
        // that binds the keys have to cover the same stretch, or the counts do not match.
        for (size_t from = 0; from < rows.size(); from += 200) {
            QStringList marks;
            for (size_t i = from; i < rows.size() && i < from + 200; ++i)
                marks << QStringLiteral("?");
            QSqlQuery named(db);
            named.prepare(QStringLiteral("SELECT player_key, name FROM players"
                                         " WHERE player_key IN (%1)")
                              .arg(marks.join(QStringLiteral(", "))));
            for (size_t i = from; i < rows.size() && i < from + 200; ++i)
                named.addBindValue(rows[i].key);
            if (!named.exec())
                return fail(QStringLiteral("cannot read names"), named.lastError().text());
            while (named.next())
                names.insert(named.value(0).toString(), named.value(1).toString());
        }
        // A key without a row in `players` gets an empty name here, which the loop below replaces
        // by the key.
        for (Row& row : rows)
            row.name = names.value(row.key);
    }
    QJsonArray players;
    int rank = 0;
    for (const Row& row : rows) {
        // A player seen only in a game that goes on has no name on the list yet: its key.
        QJsonObject entry = ratingJson(row.rating.mu, row.rating.sigma, row.rating.games);
        // Counts rows, so equal ordinals still get different ranks, in the order of their keys;
        // places are not shared as they are within a game.
        entry.insert("rank", ++rank);
        entry.insert("key", row.key);
        entry.insert("name", row.name.isEmpty() ? row.key : row.name);
        players.append(entry);
    }
    QJsonObject result{{"players", players}};
    // Only a range reports its bounds; an all-time table would show 1970 for both. "to" is the
    // first moment no longer counted.
    if (!allTime) {
        result.insert("from", isoTime(fromMs));
        result.insert("to", isoTime(toMs));
    }
    *out = result;
    return true;
}
