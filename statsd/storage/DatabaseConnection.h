// The database address, parsed and opened: one thread's connection to SQLite or PostgreSQL.
#pragma once

#include <QSqlDatabase>
#include <QString>
#include <memory>

class QSqlQuery;

// Where the service keeps its series, an SQLite file or a PostgreSQL database, and one Qt SQL
// connection to it under a name of its own. The address is checked before anything is opened:
// no password in it, only the libpq options that choose how to reach the server. One thread
// uses a connection: the one that opened it. The classes that keep statements prepared on it
// (SeriesStore, SeriesReader) are destroyed before it, and forget them before a reopen().
class DatabaseConnection
{
public:
    DatabaseConnection();
    ~DatabaseConnection();
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // The default SQLite file: series.sqlite in the user's data folder for the service.
    static QString defaultLocation();

    // `location` is "postgresql://[user@]host[:port]/database[?option=value&...]" or the path
    // of an SQLite file (created with its folder when missing). `setUp`: the writer's
    // connection, which also puts an SQLite file in write-ahead-log mode; a connection that
    // only reads leaves the file to the writer.
    bool open(const QString& location, bool setUp);
    // Closes the connection and opens it again, after the database went away (a restart, a
    // terminated backend); false while it cannot be reached.
    bool reopen();

    QSqlDatabase database() const;
    // "sqlite" or "postgresql".
    QString kind() const;
    bool isPostgres() const;

    // What failed last on this connection.
    QString errorString() const { return lastError; }
    // Notes what failed; returns false.
    bool fail(const QString& what, const QString& error);
    // Runs one statement that takes no values.
    bool exec(const QString& sql);
    // The statement in `slot`, prepared on first use and kept for every later use; null when
    // the database refused it.
    QSqlQuery* prepared(std::unique_ptr<QSqlQuery>& slot, const QString& sql);

private:
    QString connectionName;
    QString lastError;
};
