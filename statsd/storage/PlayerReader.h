// The service's reads about players: the list, a player, two players, the leaderboard.
#pragma once

#include <QJsonObject>
#include <QString>

class DatabaseConnection;

// Reads the players' pages' JSON (docs/service.md, Players) through the indexes on
// game_players.player_key, games.ended_ms and ratings.ordinal: a page reads the rows of the
// players it shows, never a whole table. Keys are PlayerName keys; a key merged into
// another is read as that one.
class PlayerReader
{
public:
    enum class Read
    {
        Found,
        Missing, // no player of that key has played here
        Failed,  // the database could not answer
    };

    // Players on the list, the most games first.
    static constexpr int ListLimit = 1000;
    // A player's games on the page and its plots, the newest.
    static constexpr int GameLimit = 200;
    // Players on the leaderboard.
    static constexpr int LeaderboardLimit = 200;

    explicit PlayerReader(DatabaseConnection* connection);

    bool list(QJsonObject* result);
    Read player(const QString& key, QJsonObject* result);
    // Whether anyone played as the key (or a name merged into it).
    Read exists(const QString& key);
    Read versus(const QString& keyA, const QString& keyB, QJsonObject* result);
    // All time (the kept ratings) when fromMs and toMs are both 0; else the games that ended
    // in [fromMs, toMs), rated afresh from the defaults.
    bool leaderboard(qint64 fromMs, qint64 toMs, QJsonObject* result);

    QString errorString() const;

private:
    // The player a key stands for, and its name as shown; Missing when no one played as it.
    Read find(const QString& key, QString* player, QString* name);
    bool fail(const QString& what, const QString& error);

    DatabaseConnection* connection;
};
