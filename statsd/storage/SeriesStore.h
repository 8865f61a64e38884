// The service's writes: batches of changed series, the heartbeat, and their notifications.
#pragma once

#include "statsd/intake/SeriesState.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVector>
#include <functional>
#include <map>
#include <memory>

class DatabaseConnection;
class QSqlQuery;

// The writes of the service's database (docs/service.md, Writing): every series, its games,
// each player's figures per game and the samples of the current game's plots, in a few
// multi-row statements per batch. On PostgreSQL every batch announces the series it changed
// to the other services, and listen() hears theirs. It also answers the few look-ups the
// writer's thread makes: fresh ids and continuation tokens. It works on the writer's
// connection, on the thread that opened it; the schema is Schema's, the reads SeriesReader's.
class SeriesStore
{
public:
    // What a batch writes of one series.
    struct Change
    {
        QByteArray id;
        const SeriesState* state = nullptr;
        bool open = true;      // the connection is still open
        bool rewrite = true;   // games were added or cleared: write every game again
        qint64 activityMs = 0; // time of the series' last message
        int firstSample = 0;   // samples of the current game before this one are stored
        // The current game's oldest samples were dropped at SeriesState::MaxSamples since
        // its last write: the stored ones beyond that bound go too.
        bool trimmed = false;
        QByteArray token; // what its setup offers to continue it after a reconnect
        // The earlier series its setup could not continue: linked both ways (once is enough).
        QByteArray continues;
        QString peer; // the address its connection comes from, while open
        // The station an earlier write of this open series named, when the setup renamed it
        // since: its row is let go.
        QString formerStation;
    };

    // Writes through `connection`, which must outlive it.
    explicit SeriesStore(DatabaseConnection* connection);
    ~SeriesStore();
    SeriesStore(const SeriesStore&) = delete;
    SeriesStore& operator=(const SeriesStore&) = delete;

    QString errorString() const;
    // "sqlite" or "postgresql".
    QString kind() const;
    // The id of the service writing, in the rows of the stations it holds.
    void setServiceId(const QString& id) { serviceId = id; }

    // Writes the changes in one transaction; on failure nothing of the batch is stored.
    bool save(const QVector<Change>& changes, qint64 nowMs);
    // Marks the given open series (and the stations they hold) as heard of now, and closes
    // the open series of any service that has not been heard of within Schema::LiveWindowMs
    // (killed, or cut off).
    bool touch(const QByteArrayList& ids, qint64 nowMs);

    // PostgreSQL: `changed` is called (on this store's thread) with the ids of every series
    // any other service sharing the database wrote, right after its commit; every write of
    // this store tells the others so (its own writes are left to its caller). False where
    // the database has no notifications (SQLite: one service).
    bool listen(std::function<void(const QByteArrayList&)> changed);

    // Opens the connection again, after the database went away (a restart, a terminated
    // backend), and listens again; false while it cannot be reached. Whoever else keeps
    // statements on the connection forgets them first.
    bool reopen();

    // Whether the series is stored with that continuation token.
    bool tokenMatches(const QByteArray& id, const QByteArray& token);

    // Whether a series of that id is stored; false also when the database cannot say.
    bool exists(const QByteArray& id);
    // Which of `ids` are stored, in one statement; false when the database cannot say.
    bool existing(const QByteArrayList& ids, QByteArrayList* stored);

private:
    bool saveAll(const QVector<Change>& changes, qint64 nowMs);
    // The rows of the stations the changed series name: held while their connection is open,
    // let go when it closes or names another station.
    bool saveStations(const QVector<Change>& changes, qint64 nowMs);
    bool notifyChanged(const QVector<Change>& changes);
    // The totals and ratings of the players of the rewritten series.
    bool updatePlayers(const QVariantList& ids);
    // Inserts `rows` (each a row's values) as "head VALUES row, row, ... tail", in chunks.
    bool insertRows(const QString& head, const QString& row, const QString& tail,
                    const QVector<QVariantList>& rows, const QString& what);
    // The statement for `rows` rows, prepared once and kept.
    QSqlQuery* rowsStatement(const QString& head, const QString& row, int rows,
                             const QString& tail);
    // Drops the stored samples of a series' game beyond the newest SeriesState::MaxSamples.
    bool trimSamples(const QVariant& id, int game);
    bool fail(const QString& what, const QString& error);
    // After a failed batch the statements are prepared afresh.
    void forgetStatements();
    bool subscribe();

    DatabaseConnection* connection;
    QString serviceId;
    std::function<void(const QByteArrayList&)> onChanged;
    std::map<QString, std::unique_ptr<QSqlQuery>> batchStatements; // by head and row count
    std::unique_ptr<QSqlQuery> trimStatement;
};
