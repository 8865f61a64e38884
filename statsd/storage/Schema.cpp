// The schema: the service's tables, and the migrations that bring an older database to them.
#include "statsd/storage/Schema.h"

#include "statsd/storage/DatabaseConnection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Version 1: the whole schema. Every later version appends its statements to a list of its
// own; a database is brought from its version to Schema::Version step by step.
const char* const SchemaV1[] = {
    "CREATE TABLE series ("
    " id VARCHAR(32) PRIMARY KEY,"
    " created_ms BIGINT NOT NULL,"
    " updated_ms BIGINT NOT NULL,"
    " alive_ms BIGINT NOT NULL,"
    " open INTEGER NOT NULL,"
    " name1 TEXT NOT NULL, name2 TEXT NOT NULL, name3 TEXT NOT NULL, name4 TEXT NOT NULL,"
    " scores TEXT NOT NULL,"
    " rounds INTEGER NOT NULL,"
    " resets INTEGER NOT NULL)",
    "CREATE INDEX series_updated ON series (updated_ms)",
    "CREATE TABLE games ("
    " series_id VARCHAR(32) NOT NULL REFERENCES series (id) ON DELETE CASCADE,"
    " number INTEGER NOT NULL,"
    " stage TEXT NOT NULL,"
    " seconds BIGINT NOT NULL,"
    " PRIMARY KEY (series_id, number))",
    "CREATE TABLE game_players ("
    " series_id VARCHAR(32) NOT NULL REFERENCES series (id) ON DELETE CASCADE,"
    " game_number INTEGER NOT NULL,"
    " player INTEGER NOT NULL,"
    " character_name TEXT NOT NULL,"
    " suicides DOUBLE PRECISION, stocks DOUBLE PRECISION, damage DOUBLE PRECISION,"
    " kills DOUBLE PRECISION, actions DOUBLE PRECISION, rolls DOUBLE PRECISION,"
    " spot_dodges DOUBLE PRECISION, air_dodges DOUBLE PRECISION,"
    " shielded_percentage DOUBLE PRECISION, closest_percentage DOUBLE PRECISION,"
    " above_percentage DOUBLE PRECISION,"
    " PRIMARY KEY (series_id, game_number, player))",
    "CREATE TABLE samples ("
    " series_id VARCHAR(32) NOT NULL REFERENCES series (id) ON DELETE CASCADE,"
    " game_number INTEGER NOT NULL,"
    " second BIGINT NOT NULL,"
    " player INTEGER NOT NULL,"
    " damage DOUBLE PRECISION NOT NULL,"
    " apm DOUBLE PRECISION NOT NULL,"
    " PRIMARY KEY (series_id, game_number, second, player))",
};

// Version 2: the secret with which the setup that owns a series may continue it after a
// reconnect, to this service or another.
const char* const SchemaV2[] = {
    "ALTER TABLE series ADD COLUMN resume_token VARCHAR(64) NOT NULL DEFAULT ''",
};

// Version 3: a series whose setup came back while it could not be continued (its connection
// still open) is linked to the one that went on instead, both ways.
const char* const SchemaV3[] = {
    "ALTER TABLE series ADD COLUMN continues VARCHAR(32) NOT NULL DEFAULT ''",
    "ALTER TABLE series ADD COLUMN continued_by VARCHAR(32) NOT NULL DEFAULT ''",
};

// Version 4: each player's KOs of each port per game, "kos1".."kos4" of the line protocol.
const char* const SchemaV4[] = {
    "ALTER TABLE game_players ADD COLUMN kos1 DOUBLE PRECISION",
    "ALTER TABLE game_players ADD COLUMN kos2 DOUBLE PRECISION",
    "ALTER TABLE game_players ADD COLUMN kos3 DOUBLE PRECISION",
    "ALTER TABLE game_players ADD COLUMN kos4 DOUBLE PRECISION",
};

// Version 5: players across series. Each game keeps the names as typed while it was played,
// their matching keys (player_key: the key after aliases, what every player page reads by),
// the placings and the time it ended; the all-time totals and ratings are kept as games
// finish, so that no page adds up a whole table.
const char* const SchemaV5[] = {
    "ALTER TABLE game_players ADD COLUMN player_name TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE game_players ADD COLUMN name_key TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE game_players ADD COLUMN player_key TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE game_players ADD COLUMN place INTEGER",
    "ALTER TABLE game_players ADD COLUMN out_second BIGINT",
    "ALTER TABLE game_players ADD COLUMN played_ms BIGINT NOT NULL DEFAULT 0",
    "ALTER TABLE games ADD COLUMN ended_ms BIGINT",
    "CREATE INDEX game_players_player ON game_players (player_key, played_ms, series_id,"
    " game_number, player)",
    "CREATE INDEX game_players_name ON game_players (name_key)",
    "CREATE INDEX games_ended ON games (ended_ms)",
    "CREATE TABLE player_aliases ("
    " alias_key TEXT PRIMARY KEY,"
    " player_key TEXT NOT NULL,"
    " alias_name TEXT NOT NULL,"
    " merged_ms BIGINT NOT NULL)",
    "CREATE INDEX player_aliases_player ON player_aliases (player_key)",
    "CREATE TABLE players ("
    " player_key TEXT PRIMARY KEY,"
    " name TEXT NOT NULL,"
    " series INTEGER NOT NULL, games INTEGER NOT NULL, wins INTEGER NOT NULL,"
    " kills DOUBLE PRECISION NOT NULL, deaths DOUBLE PRECISION NOT NULL,"
    " suicides DOUBLE PRECISION NOT NULL, damage DOUBLE PRECISION NOT NULL,"
    " actions DOUBLE PRECISION NOT NULL, seconds BIGINT NOT NULL)",
    "CREATE INDEX players_games ON players (games)",
    "CREATE TABLE player_pairs ("
    " player_key TEXT NOT NULL, other_key TEXT NOT NULL,"
    " games INTEGER NOT NULL, higher INTEGER NOT NULL, lower INTEGER NOT NULL,"
    " equal INTEGER NOT NULL,"
    " kos_given DOUBLE PRECISION NOT NULL, kos_taken DOUBLE PRECISION NOT NULL,"
    " PRIMARY KEY (player_key, other_key))",
    "CREATE TABLE ratings ("
    " player_key TEXT PRIMARY KEY,"
    " mu DOUBLE PRECISION NOT NULL, sigma DOUBLE PRECISION NOT NULL,"
    " games INTEGER NOT NULL, ordinal DOUBLE PRECISION NOT NULL)",
    "CREATE INDEX ratings_ordinal ON ratings (ordinal)",
    "CREATE TABLE rated_games ("
    " series_id VARCHAR(32) NOT NULL REFERENCES series (id) ON DELETE CASCADE,"
    " game_number INTEGER NOT NULL,"
    " PRIMARY KEY (series_id, game_number))",
};

// Version 6: stations. Each series keeps the station it was played at; each station the series
// it plays now (or played last), whether a setup naming it is connected, to which service,
// whether it allows remote control, from where, and when it was last heard of.
const char* const SchemaV6[] = {
    "ALTER TABLE series ADD COLUMN station TEXT NOT NULL DEFAULT ''",
    "CREATE INDEX series_station ON series (station, created_ms)",
    "CREATE TABLE stations ("
    " name TEXT PRIMARY KEY,"
    " series_id VARCHAR(32) NOT NULL,"
    " connected INTEGER NOT NULL,"
    " service TEXT NOT NULL,"
    " remote_control INTEGER NOT NULL,"
    " peer TEXT NOT NULL,"
    " last_seen_ms BIGINT NOT NULL)",
};

} // namespace

bool Schema::migrate(DatabaseConnection& connection)
{
    QSqlDatabase db = connection.database();
    if (!db.transaction())
        return connection.fail(QStringLiteral("cannot start a transaction"), db.lastError().text());
    auto rollback = [&] {
        db.rollback();
        return false;
    };
    auto exec = [&](const QString& sql) { return connection.exec(sql); };
    // Service processes starting together on one PostgreSQL database migrate one at a time.
    if (connection.isPostgres() && !exec("SELECT pg_advisory_xact_lock(4666)"))
        return rollback();
    if (!exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))
        return rollback();
    QSqlQuery query(db);
    if (!query.exec("SELECT version FROM schema_version"))
        return connection.fail(QStringLiteral("cannot read the schema version"),
                               query.lastError().text()) ||
               rollback();
    int version = 0;
    if (query.next())
        version = query.value(0).toInt();
    else if (!exec("INSERT INTO schema_version (version) VALUES (0)"))
        return rollback();
    query.finish();
    if (version > Version) {
        connection.fail(QStringLiteral("the database is newer than this service"),
                        QStringLiteral("schema version %1, this service knows up to %2")
                            .arg(version)
                            .arg(Version));
        return rollback();
    }
    if (version < 1) {
        for (const char* statement : SchemaV1) {
            if (!exec(QString::fromLatin1(statement)))
                return rollback();
        }
    }
    if (version < 2) {
        for (const char* statement : SchemaV2) {
            if (!exec(QString::fromLatin1(statement)))
                return rollback();
        }
    }
    if (version < 3) {
        for (const char* statement : SchemaV3) {
            if (!exec(QString::fromLatin1(statement)))
                return rollback();
        }
    }
    if (version < 4) {
        for (const char* statement : SchemaV4) {
            if (!exec(QString::fromLatin1(statement)))
                return rollback();
        }
    }
    if (version < 5) {
        for (const char* statement : SchemaV5) {
            if (!exec(QString::fromLatin1(statement)))
                return rollback();
        }
    }
    if (version < 6) {
        for (const char* statement : SchemaV6) {
            if (!exec(QString::fromLatin1(statement)))
                return rollback();
        }
    }
    if (version < Version &&
        !exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(Version)))
        return rollback();
    if (!db.commit())
        return connection.fail(QStringLiteral("cannot commit the schema"), db.lastError().text());
    return true;
}
