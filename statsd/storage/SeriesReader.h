// The service's reads: a stored series, or the list of series, as the JSON API gives them.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <memory>

class DatabaseConnection;
class QSqlQuery;

// Reads series from the database into the JSON API's form (docs/service.md, A series, The
// list): the pages' reads on their own threads, and the writer's when a setup continues a
// series another service wrote. A stored row of a player outside 1 to 4 (written by hand, or
// by something else than this service) is left out of the answer, and said by ignored().
class SeriesReader
{
public:
    // Series on the list, newest first.
    static constexpr int ListLimit = 200;

    enum class Read
    {
        Found,
        Missing,
        Failed, // the database could not answer: not the same as a missing series
    };

    // The rows the last series() left out: how many, and the first of them.
    struct Ignored
    {
        int rows = 0;
        QString first;
    };

    // Reads through `connection`, which must outlive it.
    explicit SeriesReader(DatabaseConnection* connection);
    ~SeriesReader();
    SeriesReader(const SeriesReader&) = delete;
    SeriesReader& operator=(const SeriesReader&) = delete;

    // The series as the JSON API gives it.
    Read series(const QByteArray& id, qint64 nowMs, QJsonObject* result);
    // The list of series, live ones first, then by last activity; false when the database
    // could not answer.
    bool list(qint64 nowMs, QJsonObject* result);

    Ignored ignored() const { return lastIgnored; }
    QString errorString() const;
    // The connection it reads through, for the other reads of the pages' threads.
    DatabaseConnection* database() const { return connection; }

    // Before the connection is opened again: the kept statements are prepared afresh.
    void forgetStatements();
    // Opens the connection afresh (its kept statements forgotten), after a read failed: the
    // database may have restarted since the connection's last use, which only a read finds
    // out. False while the database cannot be reached.
    bool reconnect();

private:
    bool fail(const QString& what, const QString& error);
    void ignore(const QString& row);

    DatabaseConnection* connection;
    Ignored lastIgnored;
    std::unique_ptr<QSqlQuery> readHead;
    std::unique_ptr<QSqlQuery> readGames;
    std::unique_ptr<QSqlQuery> readPlayers;
    std::unique_ptr<QSqlQuery> readSamples;
};
