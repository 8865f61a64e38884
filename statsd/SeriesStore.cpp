/*
 * Keeps series, their games, player figures and samples in SQLite or PostgreSQL through Qt SQL,
 * and turns them back into JSON. open() must come first: it picks the driver from the address and,
 * for a writer, brings the schema up to date. save() writes a batch in one transaction and on
 * PostgreSQL announces the ids, which listen() passes on in other processes. Each object has its
 * own named connection, and its kept statements belong to that connection, so they are dropped
 * before it closes. Most failures go through fail(), which leaves the reason in lastError.
 */
#include "statsd/SeriesStore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <atomic>
#include <cstring>

namespace {

// The protocol's figure keys and their columns in game_players.
struct FigureColumn
{
    // Also the name under which series() returns the raw figure in "figures".
    const char* key;
    // Pasted into the SQL text as it is, so it must stay a plain column name.
    const char* column;
};

// The order matters: saveAll() binds the figures and series() reads them by position in this
// table. A new entry also needs its column added by a new schema version, or both statements fail
// to prepare.
const FigureColumn FigureColumns[] = {
    {"suicides", "suicides"},
    {"stocks", "stocks"},
    {"damage", "damage"},
    {"kills", "kills"},
    {"actions", "actions"},
    {"rolls", "rolls"},
    {"spotDodges", "spot_dodges"},
    {"airDodges", "air_dodges"},
    {"shieldedPercentage", "shielded_percentage"},
    {"closestPercentage", "closest_percentage"},
    {"abovePercentage", "above_percentage"},
};
constexpr int FigureCount = int(sizeof FigureColumns / sizeof FigureColumns[0]);

// Version 1: the whole schema. Every later version appends its statements to a list of its
// own; a database is brought from its version to SchemaVersion step by step.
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

// Qt SQL binds a null QString as NULL; the text columns hold the empty text instead.
QVariant text(const QString& value)
{
    // These columns are NOT NULL, so one null name would make the whole batch fail.
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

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

// UTC with milliseconds: 1500 becomes "1970-01-01T00:00:01.500Z".
QString isoTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace

SeriesStore::SeriesStore()
{
    // Qt keeps connections by name for the whole process, and adding a name already in use
    // replaces the older connection. The counter gives each store a name of its own, also when
    // stores are made on different threads.
    static std::atomic<int> counter{0};
    connectionName = QStringLiteral("ringside-statsd-%1").arg(counter++);
}

SeriesStore::~SeriesStore()
{
    forgetStatements(); // before their connection goes
    {
        // The handle lives in its own block because removeDatabase() must not run while a
        // QSqlDatabase for that name still exists. The false keeps Qt from opening the connection
        // just to close it.
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

QString SeriesStore::defaultLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/series.sqlite");
}

// Read from the connection's driver, so it is meaningful only after open() has added the
// connection. Anything but QPSQL counts as SQLite.
QString SeriesStore::kind() const
{
    const QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    return db.driverName() == QLatin1String("QPSQL") ? QStringLiteral("postgresql")
                                                     : QStringLiteral("sqlite");
}

// The result is always false, so a caller can record the reason and leave with one return
// statement.
bool SeriesStore::fail(const QString& what, const QString& error)
{
    lastError = what + QStringLiteral(": ") + error;
    return false;
}

// Prepares on first use and hands the same statement out afterwards. Once the slot is filled,
// `sql` is ignored, so a slot must be used with one text only. A failed prepare leaves the slot
// empty and the next call tries again. The store keeps ownership of the returned pointer.
QSqlQuery* SeriesStore::prepared(std::unique_ptr<QSqlQuery>& slot, const QString& sql)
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

// Needed before the connection closes and after a failed batch; each statement is prepared again
// when next used. Pointers handed out by prepared() or rowsStatement() are invalid after this.
void SeriesStore::forgetStatements()
{
    batchStatements.clear();
    readHead.reset();
    readGames.reset();
    readPlayers.reset();
    readSamples.reset();
}

namespace {
// The channel on which every write announces the series it changed.
const char* const ChangeChannel = "ringside_series";
} // namespace

// With SQLite it returns false and leaves lastError alone, since there is no channel to listen on.
// The callback is stored before subscribing, and reopen() takes its presence as the sign to
// subscribe again.
bool SeriesStore::listen(std::function<void(const QByteArrayList&)> changed)
{
    if (kind() != QLatin1String("postgresql"))
        return false;
    onChanged = std::move(changed);
    return subscribe();
}

bool SeriesStore::subscribe()
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    QSqlDriver* driver = db.driver();
    if (!driver->subscribeToNotification(QLatin1String(ChangeChannel)))
        return fail(QStringLiteral("cannot listen for changes"), driver->lastError().text());
    QObject::disconnect(driver, nullptr, driver, nullptr); // the lambda of a subscription before
    // The driver is also the receiver, which is how the disconnect above finds this connection.
    // Without that pair each reopen() would add another lambda, and one change would be reported
    // several times.
    QObject::connect(
        driver,
        QOverload<const QString&, QSqlDriver::NotificationSource, const QVariant&>::of(
            &QSqlDriver::notification),
        driver,
        [this](const QString&, QSqlDriver::NotificationSource source, const QVariant& payload) {
            // This connection's own commits are told at once by whoever wrote them: its
            // notification could be lost with the connection before it is read.
            if (source == QSqlDriver::SelfSource)
                return;
            // The reverse of notifyChanged(): the payload "a1,b2" becomes the two ids "a1" and
            // "b2".
            const QByteArray ids = payload.toString().toLatin1();
            if (onChanged && !ids.isEmpty())
                onChanged(ids.split(','));
        });
    return true;
}

// Uses the address and options that open() left in the connection, and does not run migrate()
// again. Statements go first because they belong to the connection being closed.
bool SeriesStore::reopen()
{
    forgetStatements();
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    db.close();
    if (!db.open())
        return fail(QStringLiteral("cannot open the database"), db.lastError().text());
    // SQLite forgets these two settings when a connection closes. The write-ahead mode is recorded
    // in the database file, so it is not set again.
    if (kind() == QLatin1String("sqlite") &&
        (!exec("PRAGMA synchronous=NORMAL") || !exec("PRAGMA foreign_keys=ON")))
        return false;
    // A PostgreSQL subscription ends with its connection, so it is made anew here.
    return !onChanged || subscribe();
}

// A failed query also gives false and leaves lastError unchanged. existing() is the call that
// tells a failure from a missing id.
bool SeriesStore::exists(const QByteArray& id)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    query.prepare("SELECT 1 FROM series WHERE id = ?");
    query.addBindValue(QString::fromLatin1(id));
    return query.exec() && query.next();
}

// Puts those of `ids` that are in the database into `stored`, in the database's order and each
// once, even if it was asked for twice. False means the query failed, not that nothing was found.
bool SeriesStore::existing(const QByteArrayList& ids, QByteArrayList* stored)
{
    stored->clear();
    // PostgreSQL does not accept an empty "IN ()", so no ids means no query.
    if (ids.isEmpty())
        return true;
    QStringList marks;
    // One mark per id: three ids give "?, ?, ?". The ids are bound and never become part of the
    // SQL text.
    for (int i = 0; i < ids.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    query.prepare(QStringLiteral("SELECT id FROM series WHERE id IN (%1)")
                      .arg(marks.join(QStringLiteral(", "))));
    for (const QByteArray& id : ids)
        query.addBindValue(QString::fromLatin1(id));
    if (!query.exec())
        return fail(QStringLiteral("cannot look ids up"), query.lastError().text());
    while (query.next())
        stored->append(query.value(0).toString().toLatin1());
    return true;
}

bool SeriesStore::tokenMatches(const QByteArray& id, const QByteArray& token)
{
    // The column's default is the empty text, so without this check an empty token would match
    // every series stored without one.
    if (token.isEmpty())
        return false;
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    query.prepare("SELECT resume_token FROM series WHERE id = ?");
    query.addBindValue(QString::fromLatin1(id));
    return query.exec() && query.next() && query.value(0).toString().toLatin1() == token;
}

bool SeriesStore::open(const QString& location, bool reader)
{
    openedLocation = location;
    // Any address without one of these two prefixes is taken as an SQLite file path.
    const bool postgres = location.startsWith(QLatin1String("postgresql://")) ||
                          location.startsWith(QLatin1String("postgres://"));
    QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", connectionName);
    if (!db.isValid())
        return fail(QStringLiteral("no Qt SQL driver"), postgres ? "QPSQL" : "QSQLITE");

    if (postgres) {
        // The path includes its leading slash, so "/stats" names a database, while "/" or nothing
        // is shorter than two characters and is refused.
        const QUrl url(location);
        if (!url.isValid() || url.path().size() < 2)
            return fail(QStringLiteral("bad PostgreSQL address"),
                        QStringLiteral("expected postgresql://[user@]host[:port]/database"));
        // A password on the command line is readable by every user of the machine.
        if (!url.password().isEmpty())
            return fail(QStringLiteral("password in the PostgreSQL address"),
                        QStringLiteral("put it in ~/.pgpass (or PGPASSFILE) instead"));
        db.setHostName(url.host());
        // QUrl gives -1 when the address has no port; the driver's default then stays in place.
        if (url.port() > 0)
            db.setPort(url.port());
        // Drops the slash: "/stats" becomes "stats".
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
            // Qt expects the options separated by semicolons: "?sslmode=require&connect_timeout=5"
            // becomes "sslmode=require;connect_timeout=5". The pattern above lets neither ';' nor
            // '=' into a value.
            options << item.first + '=' + item.second;
        }
        db.setConnectOptions(options.join(';'));
    } else {
        // The in-memory database has no file and so no folder. For a file, mkpath() also succeeds
        // when the folder already exists.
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

    if (reader)
        return true; // the writer has set the file up and keeps the schema
    if (!postgres) {
        // The write-ahead log keeps every committed batch through a killed process without
        // an fsync per transaction; readers do not block the writer.
        if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL") ||
            !exec("PRAGMA foreign_keys=ON"))
            return false;
    }
    return migrate();
}

// Runs one statement whose result is not needed, inside whatever transaction is open on the
// connection. The first 60 characters of the statement label the error, enough to tell which
// schema step failed.
bool SeriesStore::exec(const QString& sql)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, false));
    if (!query.exec(sql))
        return fail(sql.left(60), query.lastError().text());
    return true;
}

// All steps and the new version number share one transaction, so a failure leaves the database at
// the version it had. Both databases can roll back the creation of tables.
bool SeriesStore::migrate()
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.transaction())
        return fail(QStringLiteral("cannot start a transaction"), db.lastError().text());
    // Returns false so that it can end a failing step in one statement.
    auto rollback = [&] {
        db.rollback();
        return false;
    };
    // Service processes starting together on one PostgreSQL database migrate one at a time.
    if (kind() == QLatin1String("postgresql") && !exec("SELECT pg_advisory_xact_lock(4666)"))
        return rollback();
    // Comes after the lock and before the version is read: a process that had to wait then sees
    // the version its predecessor committed and runs no step twice.
    if (!exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))
        return rollback();
    QSqlQuery query(db);
    // fail() returns false, so the || goes on to rollback() as well, and the result is false
    // either way.
    if (!query.exec("SELECT version FROM schema_version"))
        return fail(QStringLiteral("cannot read the schema version"), query.lastError().text()) ||
               rollback();
    int version = 0;
    // A new database has no row yet. Starting it at 0 makes every step below run and gives the
    // final UPDATE a row to change.
    if (query.next())
        version = query.value(0).toInt();
    else if (!exec("INSERT INTO schema_version (version) VALUES (0)"))
        return rollback();
    // Ends the read, so that no result is still open on this connection while the tables are
    // changed.
    query.finish();
    if (version > SchemaVersion) {
        fail(QStringLiteral("the database is newer than this service"),
             QStringLiteral("schema version %1, this service knows up to %2")
                 .arg(version)
                 .arg(SchemaVersion));
        return rollback();
    }
    // The steps run in order, each only if the database is older than it: a database at version 1
    // skips this one and gets the next two. A step must therefore not change once databases have
    // passed it; further changes need a new version.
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
    // The table holds a single row, so no WHERE is needed. A database already up to date is not
    // written.
    if (version < SchemaVersion &&
        !exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(SchemaVersion)))
        return rollback();
    if (!db.commit())
        return fail(QStringLiteral("cannot commit the schema"), db.lastError().text());
    return true;
}

// Stores the batch whole or not at all. `nowMs` becomes the heartbeat time of every series in it,
// while the time of the last activity comes from each change.
bool SeriesStore::save(const QVector<Change>& changes, qint64 nowMs)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.transaction())
        return fail(QStringLiteral("cannot start a transaction"), db.lastError().text());
    // The announcement belongs to the same transaction: PostgreSQL delivers it only on commit, so
    // a listener that reads at once finds the new rows, and a rolled back batch announces nothing.
    if (!saveAll(changes, nowMs) ||
        (kind() == QLatin1String("postgresql") && !notifyChanged(changes))) {
        forgetStatements();
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        fail(QStringLiteral("cannot commit"), db.lastError().text());
        forgetStatements();
        db.rollback();
        return false;
    }
    return true;
}

// Gives the kept INSERT for exactly `rows` rows, building it on first use: with two rows the text
// is the head, VALUES, the row pattern twice and the tail. The key is only the head and the count,
// so a given head must always come with the same row pattern and tail.
QSqlQuery* SeriesStore::rowsStatement(const QString& head, const QString& row, int rows,
                                      const QString& tail)
{
    const QString key = head + QString::number(rows);
    // This creates an empty slot for an unknown key, so the size checked below already counts the
    // new entry.
    auto& slot = batchStatements[key];
    if (!slot) {
        // Clearing also destroys the slot that the reference points to, so the function starts
        // over instead of going on. The second pass finds an empty map and cannot come back here.
        if (batchStatements.size() > 64) { // row counts vary: keep a few, not every one
            batchStatements.clear();
            return rowsStatement(head, row, rows, tail);
        }
        QStringList values;
        for (int i = 0; i < rows; ++i)
            values << row;
        if (!prepared(slot, head + QStringLiteral(" VALUES ") + values.join(QStringLiteral(", ")) +
                                QLatin1Char(' ') + tail)) {
            // Removes the empty slot, so that failed texts do not take up room among the kept
            // ones.
            batchStatements.erase(key);
            return nullptr;
        }
    }
    return slot.get();
}

// Writes any number of rows: 450 go as 200, 200 and 50, which needs two kept statements. Without
// rows it does nothing and succeeds. The chunks are not atomic by themselves; the transaction in
// save() makes them so.
bool SeriesStore::insertRows(const QString& head, const QString& row, const QString& tail,
                             const QVector<QVariantList>& rows, const QString& what)
{
    // In chunks: a statement takes at most some thousands of values.
    constexpr int ChunkRows = 200;
    for (int from = 0; from < rows.size(); from += ChunkRows) {
        const int count = qMin(ChunkRows, rows.size() - from);
        QSqlQuery* query = rowsStatement(head, row, count, tail);
        if (!query)
            return false;
        // Values are bound by position, so each row must list them in the order of the head's
        // columns. After exec() Qt begins again at the first mark, which is why a kept statement
        // can be bound anew.
        for (int i = from; i < from + count; ++i) {
            for (const QVariant& value : rows[i])
                query->addBindValue(value);
        }
        if (!query->exec())
            return fail(QStringLiteral("cannot write ") + what, query->lastError().text());
    }
    return true;
}

// Collects the rows of all tables first, then writes them in an order that matters: series before
// the tables that refer to it, and the clearing of rewritten series before their new rows. It
// neither commits nor rolls back; save() does.
bool SeriesStore::saveAll(const QVector<Change>& changes, qint64 nowMs)
{
    // Every table is written with a few statements for the whole batch, not a few per
    // series: with the database some milliseconds away, round trips are what a batch costs.
    QVector<QVariantList> seriesRows, gameRows, playerRows, sampleRows;
    QVariantList rewritten;
    QVector<QVariantList> links; // later id, earlier id
    for (const Change& change : changes) {
        // The state is read through a pointer, so it must be set and stay valid until the rows are
        // collected.
        const SeriesState& state = *change.state;
        const QString id = QString::fromLatin1(change.id);
        // The activity time is given twice, for created_ms and updated_ms. The upsert below never
        // touches created_ms, so a series keeps the time from its first write.
        QVariantList series{id, change.activityMs, change.activityMs, nowMs, change.open ? 1 : 0};
        for (int player = 1; player <= 4; ++player)
            series << text(state.name(player));
        series << text(state.scores()) << state.rounds() << state.resets()
               << text(QString::fromLatin1(change.token))
               << text(QString::fromLatin1(change.continues));
        seriesRows << series;
        if (!change.continues.isEmpty())
            links << QVariantList{id, QString::fromLatin1(change.continues)};
        // A rewritten series loses all its stored games, players and samples below, so all its
        // games are collected here. Otherwise the current game is enough, as it is the one still
        // changing.
        if (change.rewrite)
            rewritten << id;
        const SeriesState::GameRecord& current = state.currentGame();
        QVector<const SeriesState::GameRecord*> games;
        if (change.rewrite) {
            for (const SeriesState::GameRecord& game : state.games())
                games << &game;
        } else {
            games << &current;
        }
        for (const SeriesState::GameRecord* game : games) {
            gameRows << QVariantList{id, game->number, text(game->stage), game->seconds};
            // Players count from 0 in memory and from 1 in the database, hence p + 1 here and for
            // the samples.
            for (int p = 0; p < 4; ++p) {
                const SeriesState::PlayerFigures& figures = game->players[p];
                QVariantList player{id, game->number, p + 1, text(figures.character)};
                for (const FigureColumn& figure : FigureColumns) {
                    // The key is wrapped without copying it, which works because the table's
                    // literals live as long as the program.
                    const int f = FigureTable::indexOf(
                        QByteArray::fromRawData(figure.key, int(std::strlen(figure.key))));
                    // A figure that was not reported is stored as NULL, not 0, so that series()
                    // can leave it out of "figures".
                    player << (f >= 0 && figures.figures.has(f) ? QVariant(figures.figures.at(f))
                                                                : QVariant(QVariant::Double));
                }
                playerRows << player;
            }
        }
        // The samples of the current game that are not stored yet, and the last one again:
        // a second reported twice replaces its sample.
        const int first =
            change.rewrite ? 0 : qMax(0, qMin(change.firstSample, current.samples.size() - 1));
        // With 10 samples, firstSample 4 writes indexes 4 to 9, and firstSample 10 is lowered to
        // 9, which writes the last one again. Without samples the inner value is -1, raised to 0,
        // and the loop does not run. A rewrite starts at 0 because its stored samples are deleted
        // first.
        for (int i = first; i < current.samples.size(); ++i) {
            const SeriesState::Sample& sample = current.samples[i];
            for (int p = 0; p < 4; ++p)
                sampleRows << QVariantList{id,    current.number,   sample.second,
                                           p + 1, sample.damage[p], sample.apm[p]};
        }
    }

    // PostgreSQL refuses an upsert that would change the same row twice in one statement, so a
    // batch should hold each id once. An empty `continues` keeps the stored link: a later save
    // that no longer carries it must not erase it.
    if (!insertRows("INSERT INTO series (id, created_ms, updated_ms, alive_ms, open, name1, name2,"
                    " name3, name4, scores, rounds, resets, resume_token, continues)",
                    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    "ON CONFLICT (id) DO UPDATE SET updated_ms = excluded.updated_ms,"
                    " alive_ms = excluded.alive_ms, open = excluded.open, name1 = excluded.name1,"
                    " name2 = excluded.name2, name3 = excluded.name3, name4 = excluded.name4,"
                    " scores = excluded.scores, rounds = excluded.rounds,"
                    " resets = excluded.resets, resume_token = excluded.resume_token,"
                    " continues = CASE WHEN excluded.continues = '' THEN series.continues"
                    " ELSE excluded.continues END",
                    seriesRows, QStringLiteral("the series")))
        return false;
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    // Writes the other direction of each link, into the earlier series. It runs after the upsert,
    // so an earlier series first stored in this same batch is already there. If the earlier id is
    // unknown, no row changes and that is not an error.
    for (const QVariantList& link : qAsConst(links)) {
        QSqlQuery update(db);
        update.prepare("UPDATE series SET continued_by = ? WHERE id = ?");
        update.addBindValue(link[0]);
        update.addBindValue(link[1]);
        if (!update.exec())
            return fail(QStringLiteral("cannot link a series"), update.lastError().text());
    }
    // Must stay before the inserts below, or it would delete the rows just written. Deleting first
    // also removes games that the new state no longer has, which an upsert alone would leave
    // behind.
    for (int from = 0; from < rewritten.size(); from += 200) {
        const QVariantList ids = rewritten.mid(from, 200);
        QStringList marks;
        for (int i = 0; i < ids.size(); ++i)
            marks << QStringLiteral("?");
        for (const char* table : {"samples", "game_players", "games"}) {
            QSqlQuery erase(db);
            erase.prepare(QStringLiteral("DELETE FROM %1 WHERE series_id IN (%2)")
                              .arg(QLatin1String(table), marks.join(QStringLiteral(", "))));
            for (const QVariant& id : ids)
                erase.addBindValue(id);
            if (!erase.exec())
                return fail(QStringLiteral("cannot clear a series"), erase.lastError().text());
        }
    }
    if (!insertRows("INSERT INTO games (series_id, number, stage, seconds)", "(?, ?, ?, ?)",
                    "ON CONFLICT (series_id, number) DO UPDATE SET stage = excluded.stage,"
                    " seconds = excluded.seconds",
                    gameRows, QStringLiteral("the games")))
        return false;
    // Each piece starts with a comma because it follows fixed columns: the figure "kills" adds ",
    // kills", ", ?" and ", kills = excluded.kills". The loop runs in the order in which the player
    // rows were filled.
    QString columns, values, updates;
    for (const FigureColumn& figure : FigureColumns) {
        columns += QStringLiteral(", %1").arg(QLatin1String(figure.column));
        values += QStringLiteral(", ?");
        updates += QStringLiteral(", %1 = excluded.%1").arg(QLatin1String(figure.column));
    }
    if (!insertRows(QStringLiteral("INSERT INTO game_players (series_id, game_number, player,"
                                   " character_name%1)")
                        .arg(columns),
                    QStringLiteral("(?, ?, ?, ?%1)").arg(values),
                    QStringLiteral("ON CONFLICT (series_id, game_number, player) DO UPDATE SET"
                                   " character_name = excluded.character_name%1")
                        .arg(updates),
                    playerRows, QStringLiteral("the players")))
        return false;
    // The last sample sent before comes again with each save; the conflict clause turns it into an
    // update instead of a duplicate key error.
    return insertRows("INSERT INTO samples (series_id, game_number, second, player, damage, apm)",
                      "(?, ?, ?, ?, ?, ?)",
                      "ON CONFLICT (series_id, game_number, second, player) DO UPDATE SET"
                      " damage = excluded.damage, apm = excluded.apm",
                      sampleRows, QStringLiteral("the samples"));
}

// Runs inside the transaction of save() and only on PostgreSQL. A failure here makes save() give
// up the whole batch.
bool SeriesStore::notifyChanged(const QVector<Change>& changes)
{
    // Delivered to every listening service when the transaction commits. A payload holds at
    // most 8000 bytes: the ids go in pieces well below that.
    QSqlQuery notify(QSqlDatabase::database(connectionName, false));
    // The function is used instead of the NOTIFY statement because NOTIFY takes no bound values.
    notify.prepare("SELECT pg_notify(?, ?)");
    QByteArrayList ids;
    for (const Change& change : changes) {
        ids.append(change.id);
        if (!change.continues.isEmpty()) // its link changed too
            ids.append(change.continues);
    }
    QByteArray payload;
    for (int i = 0; i < ids.size(); ++i) {
        if (!payload.isEmpty())
            payload += ',';
        payload += ids[i];
        // Checked after an id is added: from at most 4000 bytes, a comma and an id of 32
        // characters lead to 4033 at most. The last id sends whatever is left, and an empty list
        // sends nothing.
        if (payload.size() > 4000 || i == ids.size() - 1) {
            notify.addBindValue(QString::fromLatin1(ChangeChannel));
            notify.addBindValue(QString::fromLatin1(payload));
            if (!notify.exec())
                return fail(QStringLiteral("cannot announce the changes"),
                            notify.lastError().text());
            payload.clear();
        }
    }
    return true;
}

// The heartbeat: marks the given series alive at `nowMs`, then closes every open one whose
// heartbeat is too old, whichever service wrote it. With no ids it still does the second part.
// Both happen in one transaction.
bool SeriesStore::touch(const QByteArrayList& ids, qint64 nowMs)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.transaction())
        return fail(QStringLiteral("cannot start a transaction"), db.lastError().text());
    // open again too: another service may have closed them while this one was cut off. One
    // statement for up to 200 series: with the database some milliseconds away, a statement
    // per series made the heartbeat cost a round trip each.
    for (int from = 0; from < ids.size(); from += 200) {
        const QByteArrayList chunk = ids.mid(from, 200);
        QStringList marks;
        for (int i = 0; i < chunk.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery query(db);
        query.prepare(QStringLiteral("UPDATE series SET alive_ms = ?, open = 1 WHERE id IN (%1)")
                          .arg(marks.join(QStringLiteral(", "))));
        // The time is bound before the ids because its mark comes first in the statement.
        query.addBindValue(nowMs);
        for (const QByteArray& id : chunk)
            query.addBindValue(QString::fromLatin1(id));
        if (!query.exec()) {
            fail(QStringLiteral("cannot mark a series alive"), query.lastError().text());
            db.rollback();
            return false;
        }
    }
    // Runs after the update above, so the series just marked carry `nowMs` and cannot fall under
    // the limit.
    QSqlQuery stale(db);
    stale.prepare("UPDATE series SET open = 0 WHERE open = 1 AND alive_ms < ?");
    stale.addBindValue(nowMs - LiveWindowMs);
    if (!stale.exec()) {
        fail(QStringLiteral("cannot close stale series"), stale.lastError().text());
        db.rollback();
        return false;
    }
    return db.commit() || fail(QStringLiteral("cannot commit"), db.lastError().text());
}

// Builds the full JSON of one series from four reads: the series row, its games, the players of
// those games and the samples of the last game. `out` is written only for Found. Missing means
// there is no such id; Failed means a statement failed and lastError says why.
SeriesStore::Read SeriesStore::series(const QByteArray& seriesId, qint64 nowMs, QJsonObject* out)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    const QString id = QString::fromLatin1(seriesId);
    // Kept prepared: on PostgreSQL a statement prepared afresh costs two more round trips.
    auto done = qScopeGuard([this] {
        // Runs on every way out, including the early returns. The statements stay prepared; only
        // their open results end.
        for (auto* slot : {&readHead, &readGames, &readPlayers, &readSamples}) {
            if (*slot)
                (*slot)->finish(); // SQLite: ends the read, so the log can be checkpointed
        }
    });
    // The code below reads by position, from created_ms at 0 to continued_by at 12, so a new
    // column belongs at the end of this list.
    QSqlQuery* const headQuery = prepared(
        readHead, "SELECT created_ms, updated_ms, alive_ms, open, name1, name2, name3, name4,"
                  " scores, rounds, resets, continues, continued_by FROM series WHERE id = ?");
    if (!headQuery)
        return Read::Failed;
    QSqlQuery& head = *headQuery;
    head.addBindValue(id);
    if (!head.exec()) {
        fail(QStringLiteral("cannot read a series"), head.lastError().text());
        return Read::Failed;
    }
    if (!head.next())
        return Read::Missing;
    QJsonArray names;
    for (int i = 4; i < 8; ++i)
        names.append(head.value(i).toString());
    // The open flag alone is not enough: a service that was killed leaves it at 1, but its
    // heartbeat stops. The series then stops being live once the window has passed, even before
    // touch() closes it.
    const bool live =
        head.value(3).toInt() == 1 && head.value(2).toLongLong() > nowMs - LiveWindowMs;
    QJsonObject result{{"id", id},
                       {"live", live},
                       {"created", isoTime(head.value(0).toLongLong())},
                       {"updated", isoTime(head.value(1).toLongLong())},
                       {"names", names},
                       {"scores", head.value(8).toString()},
                       {"rounds", head.value(9).toInt()},
                       {"resets", head.value(10).toInt()}};
    // Links between a series and the one its setup went on with when it could not be
    // continued; only where there is one.
    if (!head.value(11).toString().isEmpty())
        result.insert("continues", head.value(11).toString());
    if (!head.value(12).toString().isEmpty())
        result.insert("continuedBy", head.value(12).toString());

    // The order by number is relied on below, where the last entry is taken as the game to plot.
    QSqlQuery* const gamesQuery = prepared(
        readGames, "SELECT number, stage, seconds FROM games WHERE series_id = ? ORDER BY number");
    if (!gamesQuery)
        return Read::Failed;
    QSqlQuery& games = *gamesQuery;
    games.addBindValue(id);
    QVector<QJsonObject> gameList;
    QHash<int, int> gameIndex; // game number -> position in gameList
    // Keeps each game's length at hand for the per-minute figures of its players.
    QHash<int, qint64> secondsOf;
    if (!games.exec()) {
        fail(QStringLiteral("cannot read the games"), games.lastError().text());
        return Read::Failed;
    }
    {
        while (games.next()) {
            const int number = games.value(0).toInt();
            gameIndex.insert(number, gameList.size());
            secondsOf.insert(number, games.value(2).toLongLong());
            gameList.append(QJsonObject{{"number", number},
                                        {"stage", games.value(1).toString()},
                                        {"seconds", double(games.value(2).toLongLong())}});
        }
    }
    // Uses the same positions as gameList, so gameIndex leads to both.
    QVector<QJsonArray> playersOf(gameList.size());

    QString columns;
    for (const FigureColumn& figure : FigureColumns)
        columns += QStringLiteral(", %1").arg(QLatin1String(figure.column));
    QSqlQuery* const playersQuery = prepared(
        readPlayers, QStringLiteral("SELECT game_number, player, character_name%1 FROM game_players"
                                    " WHERE series_id = ? ORDER BY game_number, player")
                         .arg(columns));
    if (!playersQuery)
        return Read::Failed;
    QSqlQuery& players = *playersQuery;
    players.addBindValue(id);
    if (!players.exec()) {
        fail(QStringLiteral("cannot read the players"), players.lastError().text());
        return Read::Failed;
    }
    {
        while (players.next()) {
            const int number = players.value(0).toInt();
            // Player rows refer to the series, not to a row in games, so a number may be unknown
            // here. Without the check gameIndex would answer 0 and the player would end up in the
            // first game.
            if (!gameIndex.contains(number))
                continue;
            QJsonObject player{{"player", players.value(1).toInt()},
                               {"character", players.value(2).toString()}};
            QJsonObject raw;
            // Figure f sits in column 3 + f, after game number, player and character. NULL figures
            // are left out, so "figures" tells a value never reported from a real 0.
            for (int f = 0; f < FigureCount; ++f) {
                if (!players.value(3 + f).isNull())
                    raw.insert(FigureColumns[f].key, players.value(3 + f).toDouble());
            }
            const qint64 seconds = secondsOf.value(number);
            // A figure that is absent reads as 0 here, so the fields below are always present.
            auto figure = [&](const char* key) { return raw.value(key).toDouble(); };
            player.insert("kills", figure("kills"));
            // Each player starts with 4 stocks: 1 left means 3 deaths. Without the contains()
            // check a missing figure would read as 0 stocks and show 4 deaths.
            player.insert("deaths", raw.contains("stocks") ? 4 - figure("stocks") : 0.0);
            player.insert("damage", figure("damage"));
            player.insert("dpm", SeriesState::perMinute(figure("damage"), seconds));
            player.insert("actions", figure("actions"));
            player.insert("apm", SeriesState::perMinute(figure("actions"), seconds));
            player.insert("suicides", figure("suicides"));
            player.insert("rolls", figure("rolls"));
            player.insert("spotDodges", figure("spotDodges"));
            player.insert("airDodges", figure("airDodges"));
            player.insert("shieldPercentage", figure("shieldedPercentage"));
            player.insert("figures", raw);
            playersOf[gameIndex.value(number)].append(player);
        }
    }
    QJsonArray gameArray;
    // The players are joined in only now, when all their rows have been read, because a
    // QJsonObject is copied by value.
    for (int i = 0; i < gameList.size(); ++i) {
        QJsonObject game = gameList[i];
        game.insert("players", playersOf[i]);
        gameArray.append(game);
    }
    result.insert("games", gameArray);

    // The plots: the samples of the last game.
    QJsonObject plot;
    // A series without games gets an empty "plot" object, so the key is there in every answer.
    if (!gameList.isEmpty()) {
        const int number = gameList.last().value("number").toInt();
        QSqlQuery* const samplesQuery = prepared(
            readSamples, "SELECT second, player, damage, apm FROM samples WHERE series_id = ?"
                         " AND game_number = ? ORDER BY second, player");
        if (!samplesQuery)
            return Read::Failed;
        QSqlQuery& samples = *samplesQuery;
        samples.addBindValue(id);
        samples.addBindValue(number);
        QJsonArray seconds;
        // One array per player, each kept as long as `seconds`: entry i of all eight arrays
        // belongs to second i of the list.
        QJsonArray damage[4], apm[4];
        if (!samples.exec()) {
            fail(QStringLiteral("cannot read the samples"), samples.lastError().text());
            return Read::Failed;
        }
        {
            qint64 lastSecond = -1;
            while (samples.next()) {
                const qint64 second = samples.value(0).toLongLong();
                const int player = samples.value(1).toInt();
                // The player number is used as an array index below, so rows outside 1 to 4 must
                // not get through.
                if (player < 1 || player > 4)
                    continue;
                // The rows come sorted by second, so a changed value starts a new point for all
                // four players at once. The isEmpty() test makes the first row start one even if
                // its second equals the initial -1.
                if (second != lastSecond || seconds.isEmpty()) {
                    seconds.append(double(second));
                    lastSecond = second;
                    // Zeros first, then the rows overwrite what they have: with rows for player 1
                    // at seconds 5 and 6 and for player 3 only at 5, player 3 gets its value and
                    // then 0, and player 2 gets 0 twice.
                    for (int p = 0; p < 4; ++p) {
                        damage[p].append(0.0);
                        apm[p].append(0.0);
                    }
                }
                damage[player - 1][damage[player - 1].size() - 1] = samples.value(2).toDouble();
                apm[player - 1][apm[player - 1].size() - 1] = samples.value(3).toDouble();
            }
        }
        QJsonArray damageArray, apmArray;
        for (int p = 0; p < 4; ++p) {
            damageArray.append(damage[p]);
            apmArray.append(apm[p]);
        }
        plot = QJsonObject{
            {"game", number}, {"seconds", seconds}, {"damage", damageArray}, {"apm", apmArray}};
    }
    result.insert("plot", plot);
    *out = result;
    return Read::Found;
}

// Builds the overview with one query, at most ListLimit series. `out` is written only on success;
// a database without series gives an empty array.
bool SeriesStore::list(qint64 nowMs, QJsonObject* out)
{
    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    QSqlQuery query(db);
    // Live series come first, then the latest activity; the id settles ties, so equal times keep a
    // steady order. The live test matches the one in series(), so list and page agree for the same
    // `nowMs`. The time limit is bound first because its mark comes before the one of LIMIT.
    query.prepare("SELECT id, updated_ms, name1, name2, name3, name4, scores, rounds,"
                  " (SELECT COUNT(*) FROM games g WHERE g.series_id = s.id),"
                  " CASE WHEN open = 1 AND alive_ms > ? THEN 1 ELSE 0 END AS live"
                  " FROM series s ORDER BY live DESC, updated_ms DESC, id LIMIT ?");
    query.addBindValue(nowMs - LiveWindowMs);
    query.addBindValue(ListLimit);
    QJsonArray series;
    if (!query.exec())
        return fail(QStringLiteral("cannot read the list"), query.lastError().text());
    {
        while (query.next()) {
            QJsonArray names;
            for (int i = 2; i < 6; ++i)
                names.append(query.value(i).toString());
            series.append(QJsonObject{{"id", query.value(0).toString()},
                                      {"live", query.value(9).toInt() == 1},
                                      {"updated", isoTime(query.value(1).toLongLong())},
                                      {"names", names},
                                      {"scores", query.value(6).toString()},
                                      {"rounds", query.value(7).toInt()},
                                      {"games", query.value(8).toInt()}});
        }
    }
    *out = QJsonObject{{"series", series}};
    return true;
}
