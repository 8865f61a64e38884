// The service's writes about players: their totals, their ratings and the merges of aliases.
#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class DatabaseConnection;
class PlacingRating;
struct RatedGame;

// Keeps the tables that spare every page from adding up a whole table: each player's totals
// over finished games (players) and the all-time ratings (ratings), brought up to date as
// games finish; and merges one name into another, which the pages read through
// player_aliases and game_players.player_key. It works on the connection it is given, on that
// connection's thread, inside the caller's transaction where there is one.
class PlayerStore
{
public:
    // Works through `connection`, which must outlive it.
    explicit PlayerStore(DatabaseConnection* connection);

    // Adds up the finished games of each player key again (empty keys are left out): after a
    // merge. Games otherwise reach the totals one by one as they are rated.
    bool refreshTotals(const QStringList& keys);
    // Rates the finished games of these series that are not rated yet, in the order they
    // ended, into the all-time ratings, and adds them to their players' totals. On
    // PostgreSQL under a lock shared by every service.
    bool rateFinished(const QStringList& seriesIds);
    // Rates every finished game again from the defaults: after a merge or its undoing.
    bool rateAll();
    // Adds up every pair of players again from every finished game: after a merge.
    bool rebuildPairs();

    // What a merge did, for the log; empty when nothing changed.
    struct Outcome
    {
        bool ok = false;
        QString error; // why it was refused, for the operator
        int games = 0; // game rows that moved
    };
    // Merges the name `alias` (as typed) into the player `target` (a key): every game played
    // under it counts for the target from now on, in every page and the leaderboard. A merge
    // of a player into itself, or of a name no one played, is refused.
    Outcome merge(const QString& alias, const QString& targetKey, qint64 nowMs);
    // Undoes the merge of `alias`: its games count for it again.
    Outcome unmerge(const QString& alias);

    // The player a key stands for after merges (the key itself when it is no alias).
    bool resolve(const QString& key, QString* player);

    QString errorString() const;

private:
    bool fail(const QString& what, const QString& error);
    bool inTransaction(const std::function<bool()>& work);
    // Adds the games (not rated yet) to their players' totals.
    bool addTotals(const QVector<RatedGame>& games);
    // Writes the ratings of `keys` and marks `games` rated.
    bool storeRatings(const PlacingRating& rating, const QStringList& keys,
                      const QVector<RatedGame>& games);

    DatabaseConnection* connection;
};
