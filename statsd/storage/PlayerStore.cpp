// The service's writes about players: their totals, their ratings and the merges of aliases.
#include "statsd/storage/PlayerStore.h"

#include "statsd/players/PlayerName.h"
#include "statsd/ratings/PlacingRating.h"
#include "statsd/storage/DatabaseConnection.h"

#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>

namespace {

// "?, ?, ?" for `count` values.
QString marks(int count)
{
    // For a count of 3 this builds "?, ?, ?". A count of 0 would give an empty string and so a
    // bare "IN ()", but the callers' loops stop before they could pass an empty chunk.
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << QStringLiteral("?");
    return list.join(QStringLiteral(", "));
}

// Every service rates under this lock, so that no game is rated twice and every rating is
// read after the last one written.
const char* const RatingLock = "SELECT pg_advisory_xact_lock(4667)";

} // namespace

// One game's placings, in the order the games are rated.
struct RatedGame
{
    // Series and number together identify the game. The readers compare both with the last game
    // appended to see where one game's rows stop and the next one's begin.
    QString series;
    int number = 0;
    // Holds just the players with a place. A named player without one is still in totals when
    // rateFinished reads the game; readPlacings leaves totals empty.
    std::vector<PlacingRating::Placing> placings;
    // Each named player's row: key, name, win, kills, deaths, suicides, damage, actions,
    // seconds (the columns of the players' totals), then port, place and kos1..kos4.
    QVector<QVariantList> totals;
};

PlayerStore::PlayerStore(DatabaseConnection* databaseConnection) : connection(databaseConnection) {}

QString PlayerStore::errorString() const
{
    return connection->errorString();
}

bool PlayerStore::fail(const QString& what, const QString& error)
{
    return connection->fail(what, error);
}

// Rebuilds the totals from the stored games instead of adding to them, which the merges need once
// rows have changed player. It counts finished games whether rated or not, so merge and unmerge
// call rateAll afterwards to mark them; otherwise rateFinished would add unrated ones a second
// time.
bool PlayerStore::refreshTotals(const QStringList& keyList)
{
    // Rows of unnamed players carry an empty key, so letting it through would add strangers up as
    // one player. Dropping duplicates just saves work.
    QStringList keys;
    for (const QString& key : keyList) {
        if (!key.isEmpty() && !keys.contains(key))
            keys << key;
    }
    QSqlDatabase db = connection->database();
    // At most 200 keys go into a statement, which bounds its number of bound values: 450 keys run
    // as 200, 200 and 50.
    for (int from = 0; from < keys.size(); from += 200) {
        const QStringList chunk = keys.mid(from, 200);
        QSqlQuery erase(db);
        // The INSERT below has no conflict clause, so old rows must be gone first. A key with no
        // finished games left gets no new row, which is how a merged alias disappears from the
        // totals.
        erase.prepare(QStringLiteral("DELETE FROM players WHERE player_key IN (%1)")
                          .arg(marks(chunk.size())));
        for (const QString& key : chunk)
            erase.addBindValue(key);
        if (!erase.exec())
            return fail(QStringLiteral("cannot clear the players' totals"),
                        erase.lastError().text());
        // A player's finished games, found through the index on player_key.
        QSqlQuery add(db);
        // Deaths are the stocks lost out of 4: 1 left means 3 deaths, and unknown stocks count as
        // none. A series counts once however many of its games were played. Where a player's rows
        // carry several spellings of the name, MIN picks the one that sorts first.
        add.prepare(QStringLiteral(
                        "INSERT INTO players (player_key, name, series, games, wins, kills, deaths,"
                        " suicides, damage, actions, seconds)"
                        " SELECT gp.player_key, MIN(gp.player_name), COUNT(DISTINCT gp.series_id),"
                        " COUNT(*), SUM(CASE WHEN gp.place = 1 THEN 1 ELSE 0 END),"
                        " SUM(COALESCE(gp.kills, 0)),"
                        " SUM(CASE WHEN gp.stocks IS NULL THEN 0 ELSE 4 - gp.stocks END),"
                        " SUM(COALESCE(gp.suicides, 0)), SUM(COALESCE(gp.damage, 0)),"
                        " SUM(COALESCE(gp.actions, 0)), SUM(g.seconds)"
                        " FROM game_players gp JOIN games g"
                        " ON g.series_id = gp.series_id AND g.number = gp.game_number"
                        " WHERE gp.player_key IN (%1) AND g.ended_ms IS NOT NULL"
                        " GROUP BY gp.player_key")
                        .arg(marks(chunk.size())));
        for (const QString& key : chunk)
            add.addBindValue(key);
        if (!add.exec())
            return fail(QStringLiteral("cannot add up the players' totals"),
                        add.lastError().text());
    }
    return true;
}

namespace {

// Reads the placings of the games `games` selects (series id, game number, player key,
// placing; ordered by game), appending one RatedGame per game.
bool readPlacings(QSqlQuery& games, QVector<RatedGame>* out)
{
    // On failure the error stays in the query, and the caller reports it from there.
    if (!games.exec())
        return false;
    while (games.next()) {
        const QString series = games.value(0).toString();
        const int number = games.value(1).toInt();
        // A new entry starts when the series or number changes, so the query has to return a
        // game's rows next to each other.
        if (out->isEmpty() || out->last().series != series || out->last().number != number)
            out->append(RatedGame{series, number, {}, {}});
        // The entry is appended before this test, so a game without a usable player stays in the
        // list with no placings and storeRatings still marks it rated.
        if (!games.value(2).isNull() && !games.value(2).toString().isEmpty())
            out->last().placings.push_back({games.value(2).toString(), games.value(3).toInt()});
    }
    return true;
}

} // namespace

// Adds the newly finished games of these series to the totals, pairs and ratings, then marks them
// in rated_games. It opens no transaction: the caller needs one around it, because the lock lasts
// only until the transaction ends and the sums must be committed or rolled back together with the
// marks.
bool PlayerStore::rateFinished(const QStringList& seriesIds)
{
    if (seriesIds.isEmpty())
        return true;
    // Taken before the first read, so a service that had to wait sees the marks the previous
    // holder committed. Other databases skip the lock.
    if (connection->isPostgres() && !connection->exec(QLatin1String(RatingLock)))
        return false;
    QSqlDatabase db = connection->database();
    QVector<RatedGame> games;
    for (int from = 0; from < seriesIds.size(); from += 200) {
        const QStringList chunk = seriesIds.mid(from, 200);
        // The finished games of these series that no service rated yet (through the games'
        // and rated_games' primary keys), with their placings.
        QSqlQuery query(db);
        // The test for an empty key sits in the join, not in WHERE, so a game without named
        // players still returns one row, with nulls, and can be marked rated. Sorting by end time
        // puts the games in rating order; series and number then keep the rows of games that ended
        // together from mixing.
        query.prepare(
            QStringLiteral("SELECT g.series_id, g.number, gp.player_key, gp.place, g.seconds,"
                           " gp.player_name, gp.kills, gp.stocks, gp.suicides, gp.damage,"
                           " gp.actions, gp.player, gp.kos1, gp.kos2, gp.kos3, gp.kos4"
                           " FROM games g LEFT JOIN game_players gp"
                           " ON gp.series_id = g.series_id AND gp.game_number = g.number"
                           " AND gp.player_key <> ''"
                           " WHERE g.series_id IN (%1) AND g.ended_ms IS NOT NULL AND NOT EXISTS"
                           " (SELECT 1 FROM rated_games r WHERE r.series_id = g.series_id"
                           " AND r.game_number = g.number)"
                           " ORDER BY g.ended_ms, g.series_id, g.number")
                .arg(marks(chunk.size())));
        for (const QString& id : chunk)
            query.addBindValue(id);
        if (!query.exec())
            return fail(QStringLiteral("cannot read the games to rate"), query.lastError().text());
        while (query.next()) {
            const QString series = query.value(0).toString();
            const int number = query.value(1).toInt();
            // The query returns one row per named player, so further rows of the same game join
            // the entry already open.
            if (games.isEmpty() || games.last().series != series || games.last().number != number)
                games.append(RatedGame{series, number, {}, {}});
            if (query.value(2).isNull())
                continue; // a game without named players
            const QString key = query.value(2).toString();
            // Without a place the player can't be rated, but the kills, damage and time below
            // still count in the totals.
            if (!query.value(3).isNull())
                games.last().placings.push_back({key, query.value(3).toInt()});
            // Positions matter, as addTotals reads this list by index: 0 to 8 are the totals'
            // columns, 9 the port, 10 the place, 11 to 14 the KOs on ports 1 to 4. The place is
            // stored as read, so a null stays recognisable; for the win it converts to 0 and
            // doesn't count. Stocks of 1 give 3 deaths.
            games.last().totals.append(
                {key, query.value(5).toString(), query.value(3).toInt() == 1 ? 1 : 0,
                 query.value(6).toDouble(),
                 query.value(7).isNull() ? 0.0 : 4 - query.value(7).toDouble(),
                 query.value(8).toDouble(), query.value(9).toDouble(), query.value(10).toDouble(),
                 query.value(4).toLongLong(), query.value(11).toInt(), query.value(3),
                 query.value(12).toDouble(), query.value(13).toDouble(), query.value(14).toDouble(),
                 query.value(15).toDouble()});
        }
    }
    // Reached when these games were rated earlier or none has finished, so calling again for the
    // same series adds nothing.
    if (games.isEmpty())
        return true;
    // Must come before storeRatings: addTotals looks in rated_games to see whether a player's
    // series was counted before, and marks written first would make new series look old.
    if (!addTotals(games))
        return false;
    QStringList keys;
    for (const RatedGame& game : qAsConst(games)) {
        for (const PlacingRating::Placing& placing : game.placings) {
            if (!keys.contains(placing.player))
                keys << placing.player;
        }
    }
    // Starts from the stored ratings of the players involved. Their game counts must be loaded
    // too, because storeRatings overwrites the row with the final figures and doesn't add to it.
    PlacingRating rating;
    for (int from = 0; from < keys.size(); from += 200) {
        const QStringList chunk = keys.mid(from, 200);
        QSqlQuery known(db);
        known.prepare(QStringLiteral("SELECT player_key, mu, sigma, games FROM ratings"
                                     " WHERE player_key IN (%1)")
                          .arg(marks(chunk.size())));
        for (const QString& key : chunk)
            known.addBindValue(key);
        if (!known.exec())
            return fail(QStringLiteral("cannot read the ratings"), known.lastError().text());
        while (known.next())
            rating.setRating(known.value(0).toString(),
                             PlayerRating{known.value(1).toDouble(), known.value(2).toDouble(),
                                          known.value(3).toInt()});
    }
    // Order matters here: a game is rated from the ratings that the games before it left behind.
    for (const RatedGame& game : qAsConst(games))
        rating.addGame(game.placings);
    return storeRatings(rating, keys, games);
}

// Adds each game's rows to the players' totals and to the pairs. It has no check of its own
// against adding a game twice; that rests on rateFinished passing just games without a rated_games
// mark.
bool PlayerStore::addTotals(const QVector<RatedGame>& games)
{
    // Each finished game is added once, when it is rated: no page and no write adds up a
    // player's whole history.
    QSqlDatabase db = connection->database();
    // Finds out whether the player already has a rated game in this series, in which case the
    // series is in the totals already.
    QSqlQuery earlier(db);
    earlier.prepare("SELECT 1 FROM game_players gp JOIN rated_games r"
                    " ON r.series_id = gp.series_id AND r.game_number = gp.game_number"
                    " WHERE gp.series_id = ? AND gp.player_key = ? LIMIT 1");
    QSqlQuery add(db);
    // The row is either created with one game or added to. The name is not among the updated
    // columns, so the one from the first insert stays until refreshTotals rebuilds the row.
    add.prepare("INSERT INTO players (player_key, name, series, games, wins, kills, deaths,"
                " suicides, damage, actions, seconds) VALUES (?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?)"
                " ON CONFLICT (player_key) DO UPDATE SET series = players.series + excluded.series,"
                " games = players.games + 1, wins = players.wins + excluded.wins,"
                " kills = players.kills + excluded.kills,"
                " deaths = players.deaths + excluded.deaths,"
                " suicides = players.suicides + excluded.suicides,"
                " damage = players.damage + excluded.damage,"
                " actions = players.actions + excluded.actions,"
                " seconds = players.seconds + excluded.seconds");
    // Each pair of players of a game, both ways: what the opponents' tables show.
    QSqlQuery pair(db);
    // A pair has two mirrored rows: what is higher and given in the row (A, B) is lower and taken
    // in (B, A). One player's opponents can thus be read by player_key alone.
    pair.prepare("INSERT INTO player_pairs (player_key, other_key, games, higher, lower, equal,"
                 " kos_given, kos_taken) VALUES (?, ?, 1, ?, ?, ?, ?, ?)"
                 " ON CONFLICT (player_key, other_key) DO UPDATE SET"
                 " games = player_pairs.games + 1, higher = player_pairs.higher + excluded.higher,"
                 " lower = player_pairs.lower + excluded.lower,"
                 " equal = player_pairs.equal + excluded.equal,"
                 " kos_given = player_pairs.kos_given + excluded.kos_given,"
                 " kos_taken = player_pairs.kos_taken + excluded.kos_taken");
    // The marks in rated_games are written after the whole batch, so the query above can't see the
    // batch's own games. If games 1 and 2 of a new series arrive together, this set makes the
    // first add 1 to the series count and the second 0.
    QSet<QString> counted; // series and key already counted in this batch
    for (const RatedGame& game : games) {
        for (const QVariantList& a : game.totals) {
            for (const QVariantList& b : game.totals) {
                const int portA = a[9].toInt(), portB = b[9].toInt();
                // Equal keys cover both a row met with itself and one name on two ports. The port
                // must be 1 to 4 because it is used as an index below; a null port reads as 0 and
                // is skipped.
                if (a[0] == b[0] || portA < 1 || portA > 4 || portB < 1 || portB > 4)
                    continue;
                // If either place is unknown the game counts for the pair but not as higher, lower
                // or equal, so those three can add up to less than games.
                const bool placed = !a[10].isNull() && !b[10].isNull();
                const int placeA = a[10].toInt(), placeB = b[10].toInt();
                pair.addBindValue(a[0]);
                pair.addBindValue(b[0]);
                // A smaller place is the better one: 1 against 3 counts as higher for a and, in
                // the mirrored row, as lower for b.
                pair.addBindValue(placed && placeA < placeB ? 1 : 0);
                pair.addBindValue(placed && placeA > placeB ? 1 : 0);
                pair.addBindValue(placed && placeA == placeB ? 1 : 0);
                // Index 10 plus a port gives the KOs on that port. With a on port 1 and b on port
                // 3, a's KOs on b are a[13], which is kos3, and b's on a are b[11], which is kos1.
                pair.addBindValue(a[10 + portB].toDouble());
                pair.addBindValue(b[10 + portA].toDouble());
                if (!pair.exec())
                    return fail(QStringLiteral("cannot add to a pair of players"),
                                pair.lastError().text());
            }
        }
        // A name on two ports of a game has two rows here and adds two games, matching the
        // COUNT(*) in refreshTotals.
        for (const QVariantList& row : game.totals) {
            const QString key = row[0].toString();
            int newSeries = 0;
            // The database is asked once per series and player in a batch; later games of that
            // series keep the 0 set above.
            if (!counted.contains(game.series + QLatin1Char('/') + key)) {
                counted.insert(game.series + QLatin1Char('/') + key);
                earlier.addBindValue(game.series);
                earlier.addBindValue(key);
                if (!earlier.exec())
                    return fail(QStringLiteral("cannot read a player's series"),
                                earlier.lastError().text());
                newSeries = earlier.next() ? 0 : 1;
                // Releases the result, of which at most one row was read, before the query is
                // bound and run again for the next player.
                earlier.finish();
            }
            add.addBindValue(key);
            add.addBindValue(row[1]);
            add.addBindValue(newSeries);
            // Indexes 2 to 8 are win to seconds, in the order of the statement's remaining
            // placeholders. Port, place and KOs are not part of the totals.
            for (int i = 2; i < 9; ++i)
                add.addBindValue(row[i]);
            if (!add.exec())
                return fail(QStringLiteral("cannot add to a player's totals"),
                            add.lastError().text());
        }
    }
    return true;
}

// The last step of both rateFinished and rateAll: writes the ratings of the given keys and marks
// the games, including those without placings, so that rateFinished won't pick them up again.
bool PlayerStore::storeRatings(const PlacingRating& rating, const QStringList& keys,
                               const QVector<RatedGame>& games)
{
    QSqlDatabase db = connection->database();
    QSqlQuery upsert(db);
    // An existing row is replaced, not added to, so the rating passed in must already include the
    // player's earlier games.
    upsert.prepare("INSERT INTO ratings (player_key, mu, sigma, games, ordinal)"
                   " VALUES (?, ?, ?, ?, ?) ON CONFLICT (player_key) DO UPDATE SET"
                   " mu = excluded.mu, sigma = excluded.sigma, games = excluded.games,"
                   " ordinal = excluded.ordinal");
    for (const QString& key : keys) {
        const PlayerRating r = rating.rating(key);
        if (r.games == 0)
            continue; // named only in games of one player
        upsert.addBindValue(key);
        upsert.addBindValue(r.mu);
        upsert.addBindValue(r.sigma);
        upsert.addBindValue(r.games);
        upsert.addBindValue(r.ordinal());
        if (!upsert.exec())
            return fail(QStringLiteral("cannot write a rating"), upsert.lastError().text());
    }
    QSqlQuery done(db);
    // A game that is marked already is left alone and is not an error.
    done.prepare("INSERT INTO rated_games (series_id, game_number) VALUES (?, ?)"
                 " ON CONFLICT (series_id, game_number) DO NOTHING");
    for (const RatedGame& game : games) {
        done.addBindValue(game.series);
        done.addBindValue(game.number);
        if (!done.exec())
            return fail(QStringLiteral("cannot mark a game rated"), done.lastError().text());
    }
    return true;
}

// Throws the ratings away and computes them again from the first game, since a changed player
// alters the ratings of later opponents too. Totals and pairs are not touched here; the merges
// rebuild them separately. Merge and unmerge hold the lock already, and PostgreSQL lets the same
// session take it again.
bool PlayerStore::rateAll()
{
    if (connection->isPostgres() && !connection->exec(QLatin1String(RatingLock)))
        return false;
    if (!connection->exec(QStringLiteral("DELETE FROM ratings")) ||
        !connection->exec(QStringLiteral("DELETE FROM rated_games")))
        return false;
    // The operator's rare merge reads every finished game once, in the order they ended.
    QSqlQuery query(connection->database());
    // The condition on the place is in the join, so a game where nobody has one still returns a
    // row and is marked rated.
    query.prepare("SELECT g.series_id, g.number, gp.player_key, gp.place, g.ended_ms"
                  " FROM games g LEFT JOIN game_players gp ON gp.series_id = g.series_id"
                  " AND gp.game_number = g.number AND gp.place IS NOT NULL"
                  " WHERE g.ended_ms IS NOT NULL ORDER BY g.ended_ms, g.series_id, g.number");
    QVector<RatedGame> games;
    if (!readPlacings(query, &games))
        return fail(QStringLiteral("cannot read the games to rate"), query.lastError().text());
    // Nothing is loaded into it, unlike in rateFinished: the stored ratings were just deleted and
    // would count the same games twice.
    PlacingRating rating;
    for (const RatedGame& game : qAsConst(games))
        rating.addGame(game.placings);
    return storeRatings(rating, rating.ratings().keys(), games);
}

// Recomputes from the stored games what addTotals adds up game by game, so a change to the
// counting in one has to be made in the other.
bool PlayerStore::rebuildPairs()
{
    // The operator's rare merge adds every finished game's pairs up again.
    if (!connection->exec(QStringLiteral("DELETE FROM player_pairs")))
        return false;
    // Joining a game's rows to those on its other ports yields both directions of a pair. A
    // missing place makes the comparisons null, so they fall to ELSE 0, as in addTotals. The CASE
    // on the opponent's port picks the KO column: for an opponent on port 2, kos_given adds
    // gp.kos2 and kos_taken the opponent's column for gp's port.
    return connection->exec(QStringLiteral(
        "INSERT INTO player_pairs (player_key, other_key, games, higher, lower, equal, kos_given,"
        " kos_taken) SELECT gp.player_key, o.player_key, COUNT(*),"
        " SUM(CASE WHEN gp.place < o.place THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN gp.place > o.place THEN 1 ELSE 0 END),"
        " SUM(CASE WHEN gp.place = o.place THEN 1 ELSE 0 END),"
        " SUM(CASE o.player WHEN 1 THEN COALESCE(gp.kos1, 0) WHEN 2 THEN COALESCE(gp.kos2, 0)"
        " WHEN 3 THEN COALESCE(gp.kos3, 0) ELSE COALESCE(gp.kos4, 0) END),"
        " SUM(CASE gp.player WHEN 1 THEN COALESCE(o.kos1, 0) WHEN 2 THEN COALESCE(o.kos2, 0)"
        " WHEN 3 THEN COALESCE(o.kos3, 0) ELSE COALESCE(o.kos4, 0) END)"
        " FROM game_players gp JOIN game_players o ON o.series_id = gp.series_id"
        " AND o.game_number = gp.game_number AND o.player <> gp.player"
        " JOIN games g ON g.series_id = gp.series_id AND g.number = gp.game_number"
        " WHERE g.ended_ms IS NOT NULL AND gp.player_key <> '' AND o.player_key <> ''"
        " AND o.player_key <> gp.player_key GROUP BY gp.player_key, o.player_key"));
}

// One lookup is enough, because merge repoints older aliases to the final player. A key that isn't
// an alias comes back unchanged, whether or not anyone played as it.
bool PlayerStore::resolve(const QString& key, QString* player)
{
    QSqlQuery query(connection->database());
    query.prepare("SELECT player_key FROM player_aliases WHERE alias_key = ?");
    query.addBindValue(key);
    if (!query.exec())
        return fail(QStringLiteral("cannot look an alias up"), query.lastError().text());
    *player = query.next() ? query.value(0).toString() : key;
    return true;
}

// Commits when the work returns true and rolls back when it returns false, be it for a database
// error or a refusal.
bool PlayerStore::inTransaction(const std::function<bool()>& work)
{
    QSqlDatabase db = connection->database();
    if (!db.transaction())
        return fail(QStringLiteral("cannot start a transaction"), db.lastError().text());
    if (!work()) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        // The error is recorded before the rollback, which could replace the connection's last
        // error.
        fail(QStringLiteral("cannot commit"), db.lastError().text());
        db.rollback();
        return false;
    }
    return true;
}

// Makes the alias's games the target's, then rebuilds what depends on them. The alias comes as a
// typed name and is turned into a key here, while the target must already be a key.
PlayerStore::Outcome PlayerStore::merge(const QString& alias, const QString& targetKey,
                                        qint64 nowMs)
{
    Outcome outcome;
    const QString aliasKey = PlayerName::key(alias);
    if (aliasKey.isEmpty()) {
        outcome.error = QStringLiteral("no name to merge");
        return outcome;
    }
    // Keeps the reasons for saying no apart from database errors. Both return false and roll back,
    // but a refusal is what the operator gets to read.
    QString refusal;
    const bool ok = inTransaction([&] {
        // First of all, the lock the writers rate under: a merge touches the rows they add
        // to, and waiting for it halfway could deadlock with them.
        if (connection->isPostgres() && !connection->exec(QLatin1String(RatingLock)))
            return false;
        QSqlDatabase db = connection->database();
        QString target;
        if (!resolve(targetKey, &target))
            return false;
        QString aliasPlayer;
        if (!resolve(aliasKey, &aliasPlayer))
            return false;
        // Merging into a name that is itself an alias would make a chain, which resolve does not
        // follow.
        if (target != targetKey) {
            refusal = QStringLiteral("this player is merged into another");
            return false;
        }
        if (aliasKey == target) {
            refusal = QStringLiteral("a player cannot be merged into itself");
            return false;
        }
        if (aliasPlayer != aliasKey) {
            refusal = QStringLiteral("that name is merged already: undo that merge first");
            return false;
        }
        // Without this check a mistyped name would become an alias that has no games behind it.
        QSqlQuery played(db);
        played.prepare("SELECT 1 FROM game_players WHERE player_key = ? LIMIT 1");
        played.addBindValue(aliasKey);
        if (!played.exec())
            return fail(QStringLiteral("cannot look a player up"), played.lastError().text());
        if (!played.next()) {
            refusal = QStringLiteral("no player of that name has played here");
            return false;
        }
        played.finish();
        QSqlQuery add(db);
        add.prepare("INSERT INTO player_aliases (alias_key, player_key, alias_name, merged_ms)"
                    " VALUES (?, ?, ?, ?)");
        add.addBindValue(aliasKey);
        add.addBindValue(target);
        add.addBindValue(alias);
        add.addBindValue(nowMs);
        // The names merged into the alias before go with it.
        QSqlQuery follow(db);
        // If C was merged into B and B now goes into A, C's row is changed to point at A, so that
        // resolve still needs a single step.
        follow.prepare("UPDATE player_aliases SET player_key = ? WHERE player_key = ?");
        follow.addBindValue(target);
        follow.addBindValue(aliasKey);
        QSqlQuery move(db);
        // Just player_key changes. The row keeps its name_key, by which unmerge finds these games
        // again.
        move.prepare("UPDATE game_players SET player_key = ? WHERE player_key = ?");
        move.addBindValue(target);
        move.addBindValue(aliasKey);
        if (!follow.exec() || !add.exec() || !move.exec())
            return fail(
                QStringLiteral("cannot merge"),
                (follow.lastError().text() + add.lastError().text() + move.lastError().text()));
        // Counts the rows of game_players that moved. It is set before the rebuilding below, so it
        // means something only if ok is true.
        outcome.games = move.numRowsAffected();
        // These read the moved rows and so come last. Both keys are refreshed: the target gains
        // the games, and the alias, left without rows, loses its totals.
        return refreshTotals({aliasKey, target}) && rebuildPairs() && rateAll();
    });
    outcome.ok = ok;
    if (!ok)
        outcome.error = refusal.isEmpty() ? errorString() : refusal;
    return outcome;
}

// Gives the games played under a merged name back to it and rebuilds the same figures as merge
// does.
PlayerStore::Outcome PlayerStore::unmerge(const QString& alias)
{
    Outcome outcome;
    const QString aliasKey = PlayerName::key(alias);
    QString refusal;
    const bool ok = inTransaction([&] {
        if (connection->isPostgres() && !connection->exec(QLatin1String(RatingLock)))
            return false;
        QSqlDatabase db = connection->database();
        QString target;
        if (!resolve(aliasKey, &target))
            return false;
        // A key that resolves to itself has no alias row. This also catches an empty name, which
        // merge never stores.
        if (target == aliasKey) {
            refusal = QStringLiteral("that name is not merged");
            return false;
        }
        QSqlQuery drop(db);
        drop.prepare("DELETE FROM player_aliases WHERE alias_key = ?");
        drop.addBindValue(aliasKey);
        QSqlQuery move(db);
        // Selects by the name played under, not by player, so the target's own games stay put.
        // Names that had followed this alias stay with the target too: after C into B and B into
        // A, undoing B leaves C with A.
        move.prepare("UPDATE game_players SET player_key = ? WHERE name_key = ?");
        move.addBindValue(aliasKey);
        move.addBindValue(aliasKey);
        if (!drop.exec() || !move.exec())
            return fail(QStringLiteral("cannot undo a merge"),
                        drop.lastError().text() + move.lastError().text());
        outcome.games = move.numRowsAffected();
        // The target was looked up before its alias row was deleted, so its totals can be rebuilt
        // here along with those of the restored player.
        return refreshTotals({aliasKey, target}) && rebuildPairs() && rateAll();
    });
    outcome.ok = ok;
    if (!ok)
        outcome.error = refusal.isEmpty() ? errorString() : refusal;
    return outcome;
}
