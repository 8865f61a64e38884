#pragma once

#include "statsd/SeriesState.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantList>
#include <QVector>
#include <functional>
#include <map>
#include <memory>

class QSqlQuery;

// The service's database: every series, its games, each player's figures per game and the
// samples of the current game's plots, in SQLite or PostgreSQL through Qt SQL. The service
// writes changed series in batches, one transaction each; the web pages read from here, so
// that several service processes sharing one PostgreSQL database serve each other's series.
// It creates and migrates its own schema (docs/service.md). One thread uses it: the one that
// opened it.
class SeriesStore
{
public:
    // The schema this build writes; a database of a later version is refused.
    static constexpr int SchemaVersion = 3;
    // A series counts as live while its connection is open and its service was heard of
    // within this time (a killed service cannot mark its series closed). Services mark
    // their open series every StatsService::AliveIntervalMs, well within it. Pages keep an
    // answer up to SeriesCache::MaxAgeMs, so a service killed right after its heartbeat
    // shows its series live for at most 9 s: within the 10 s a venue is promised.
    static constexpr qint64 LiveWindowMs = 8000;
    // Series on the list, newest first.
    static constexpr int ListLimit = 200;

    // What a batch writes of one series.
    struct Change
    {
        QByteArray id;
        const SeriesState* state = nullptr;
        bool open = true;      // the connection is still open
        bool rewrite = true;   // games were added or cleared: write every game again
        qint64 activityMs = 0; // time of the series' last message
        int firstSample = 0;   // samples of the current game before this one are stored
        QByteArray token;      // what its setup offers to continue it after a reconnect
        // The earlier series its setup could not continue: linked both ways (once is enough).
        QByteArray continues;
    };

    SeriesStore();
    ~SeriesStore();
    SeriesStore(const SeriesStore&) = delete;
    SeriesStore& operator=(const SeriesStore&) = delete;

    // `location` is "postgresql://[user@]host[:port]/database[?option=value&...]" or the path
    // of an SQLite file (created with its folder when missing). Creates or migrates the schema,
    // unless `reader`: a connection that only reads leaves the schema to the writer.
    bool open(const QString& location, bool reader = false);
    QString errorString() const { return lastError; }
    // "sqlite" or "postgresql".
    QString kind() const;

    // The default SQLite file: series.sqlite in the user's data folder for the service.
    static QString defaultLocation();

    // Writes the changes in one transaction; on failure nothing of the batch is stored.
    bool save(const QVector<Change>& changes, qint64 nowMs);
    // Marks the given open series as heard of now, and closes the open series of any
    // service that has not been heard of within LiveWindowMs (killed, or cut off).
    bool touch(const QByteArrayList& ids, qint64 nowMs);

    // PostgreSQL: `changed` is called (on this store's thread) with the ids of every series
    // any other service sharing the database wrote, right after its commit; every write of
    // this store tells the others so (its own writes are left to its caller). False where
    // the database has no notifications (SQLite: one service).
    bool listen(std::function<void(const QByteArrayList&)> changed);

    // Closes the connection and opens it again, after the database went away (a restart,
    // a terminated backend); false while it cannot be reached.
    bool reopen();

    // Whether the series is stored with that continuation token.
    bool tokenMatches(const QByteArray& id, const QByteArray& token);

    // Whether a series of that id is stored; false also when the database cannot say.
    bool exists(const QByteArray& id);
    // Which of `ids` are stored, in one statement; false when the database cannot say.
    bool existing(const QByteArrayList& ids, QByteArrayList* stored);

    enum class Read
    {
        Found,
        Missing,
        Failed, // the database could not answer: not the same as a missing series
    };
    // The series as the JSON API gives it.
    Read series(const QByteArray& id, qint64 nowMs, QJsonObject* result);
    // The list of series, live ones first, then by last activity; false when the database
    // could not answer.
    bool list(qint64 nowMs, QJsonObject* result);

private:
    bool migrate();
    bool exec(const QString& sql);
    bool saveAll(const QVector<Change>& changes, qint64 nowMs);
    bool notifyChanged(const QVector<Change>& changes);
    // Inserts `rows` (each a row's values) as "head VALUES row, row, ... tail", in chunks.
    bool insertRows(const QString& head, const QString& row, const QString& tail,
                    const QVector<QVariantList>& rows, const QString& what);
    // The statement for `rows` rows, prepared once and kept.
    QSqlQuery* rowsStatement(const QString& head, const QString& row, int rows,
                             const QString& tail);
    bool fail(const QString& what, const QString& error);
    // The statement in `slot`, prepared on first use and kept for every later batch; null
    // when the database refused it.
    QSqlQuery* prepared(std::unique_ptr<QSqlQuery>& slot, const QString& sql);
    // After a failed batch the statements are prepared afresh.
    void forgetStatements();

    QString connectionName;
    QString openedLocation;
    std::function<void(const QByteArrayList&)> onChanged;
    bool subscribe();
    QString lastError;
    std::map<QString, std::unique_ptr<QSqlQuery>> batchStatements; // by head and row count
    std::unique_ptr<QSqlQuery> readHead;
    std::unique_ptr<QSqlQuery> readGames;
    std::unique_ptr<QSqlQuery> readPlayers;
    std::unique_ptr<QSqlQuery> readSamples;
};
