// The database address, parsed and opened: one thread's connection to SQLite or PostgreSQL.
#include "statsd/storage/DatabaseConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>

namespace {

// The connection options an address may carry.
const QStringList AllowedOptions = {
    QStringLiteral("application_name"),
    QStringLiteral("connect_timeout"),
    QStringLiteral("keepalives"),
    QStringLiteral("keepalives_count"),
    QStringLiteral("keepalives_idle"),
    QStringLiteral("keepalives_interval"),
    QStringLiteral("sslcert"),
    QStringLiteral("sslkey"),
    QStringLiteral("sslmode"),
    QStringLiteral("sslrootcert"),
    QStringLiteral("target_session_attrs"),
    QStringLiteral("tcp_user_timeout"),
};

} // namespace

DatabaseConnection::DatabaseConnection()
{
    static std::atomic<int> counter{0};
    connectionName = QStringLiteral("ringside-statsd-%1").arg(counter++);
}

DatabaseConnection::~DatabaseConnection()
{
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

QString DatabaseConnection::defaultLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/series.sqlite");
}

QSqlDatabase DatabaseConnection::database() const
{
    return QSqlDatabase::database(connectionName, false);
}

QString DatabaseConnection::kind() const
{
    const QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    return db.driverName() == QLatin1String("QPSQL") ? QStringLiteral("postgresql")
                                                     : QStringLiteral("sqlite");
}

bool DatabaseConnection::isPostgres() const
{
    return kind() == QLatin1String("postgresql");
}

bool DatabaseConnection::fail(const QString& what, const QString& error)
{
    lastError = what + QStringLiteral(": ") + error;
    return false;
}

QSqlQuery* DatabaseConnection::prepared(std::unique_ptr<QSqlQuery>& slot, const QString& sql)
{
    if (!slot) {
        auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(connectionName, false));
        if (!query->prepare(sql)) {
            fail(QStringLiteral("cannot prepare a statement"), query->lastError().text());
            return nullptr;
        }
        slot = std::move(query);
    }
    return slot.get();
}

bool DatabaseConnection::exec(const QString& sql)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    if (!query.exec(sql))
        return fail(sql.left(60), query.lastError().text());
    return true;
}

bool DatabaseConnection::reopen()
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    db.close();
    if (!db.open())
        return fail(QStringLiteral("cannot open the database"), db.lastError().text());
    return kind() != QLatin1String("sqlite") ||
           (exec("PRAGMA synchronous=NORMAL") && exec("PRAGMA foreign_keys=ON"));
}

bool DatabaseConnection::open(const QString& location, bool setUp)
{
    const bool postgres = location.startsWith(QLatin1String("postgresql://")) ||
                          location.startsWith(QLatin1String("postgres://"));
    QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", connectionName);
    if (!db.isValid())
        return fail(QStringLiteral("no Qt SQL driver"), postgres ? "QPSQL" : "QSQLITE");

    if (postgres) {
        const QUrl url(location);
        if (!url.isValid() || url.path().size() < 2)
            return fail(QStringLiteral("bad PostgreSQL address"),
                        QStringLiteral("expected postgresql://[user@]host[:port]/database"));
        // A password on the command line is readable by every user of the machine.
        if (!url.password().isEmpty())
            return fail(QStringLiteral("password in the PostgreSQL address"),
                        QStringLiteral("put it in ~/.pgpass (or PGPASSFILE) instead"));
        db.setHostName(url.host());
        if (url.port() > 0)
            db.setPort(url.port());
        db.setDatabaseName(url.path().mid(1));
        db.setUserName(url.userName());
        QStringList options;
        for (const auto& item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
            // Only options that choose how to reach the server: no password, no file or
            // service entry that could hold one. A value is one plain word, so that it cannot
            // add options of its own to the connection string.
            if (!AllowedOptions.contains(item.first))
                return fail(QStringLiteral("PostgreSQL option not allowed"),
                            item.first + QStringLiteral(" (allowed: ") +
                                AllowedOptions.join(QStringLiteral(", ")) +
                                QStringLiteral("; passwords go in ~/.pgpass or PGPASSFILE)"));
            if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9_./:-]{1,200}$"))
                     .match(item.second)
                     .hasMatch())
                return fail(QStringLiteral("bad PostgreSQL option value"), item.first);
            options << item.first + '=' + item.second;
        }
        db.setConnectOptions(options.join(';'));
    } else {
        if (location != QLatin1String(":memory:")) {
            const QFileInfo file(location);
            if (!QDir().mkpath(file.absolutePath()))
                return fail(QStringLiteral("cannot create the folder"), file.absolutePath());
        }
        db.setDatabaseName(location);
        // Other service processes on this machine may share the file: wait for their
        // transactions instead of failing at once.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!db.open())
        return fail(QStringLiteral("cannot open the database"), db.lastError().text());

    if (!setUp || postgres)
        return true; // a reader leaves the file to the writer
    // The write-ahead log keeps every committed batch through a killed process without an
    // fsync per transaction; readers do not block the writer.
    return exec("PRAGMA journal_mode=WAL") && exec("PRAGMA synchronous=NORMAL") &&
           exec("PRAGMA foreign_keys=ON");
}
