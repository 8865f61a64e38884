// The service's writes: batches of changed series, the heartbeat, and their notifications.
#include "statsd/storage/SeriesStore.h"

#include "protocol/FigureKeys.h"
#include "statsd/players/PlayerName.h"
#include "statsd/storage/DatabaseConnection.h"
#include "statsd/storage/PlayerStore.h"
#include "statsd/storage/Schema.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Qt SQL binds a null QString as NULL; the text columns hold the empty text instead.
QVariant text(const QString& value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

// The channel on which every write announces the series it changed.
const char* const ChangeChannel = "ringside_series";

} // namespace

SeriesStore::SeriesStore(DatabaseConnection* databaseConnection) : connection(databaseConnection) {}

SeriesStore::~SeriesStore() = default; // the statements go before their connection

QString SeriesStore::errorString() const
{
    return connection->errorString();
}

QString SeriesStore::kind() const
{
    return connection->kind();
}

bool SeriesStore::fail(const QString& what, const QString& error)
{
    return connection->fail(what, error);
}

void SeriesStore::forgetStatements()
{
    batchStatements.clear();
    trimStatement.reset();
}

bool SeriesStore::listen(std::function<void(const QByteArrayList&)> changed)
{
    if (kind() != QLatin1String("postgresql"))
        return false;
    onChanged = std::move(changed);
    return subscribe();
}

bool SeriesStore::subscribe()
{
    QSqlDatabase db = connection->database();
    QSqlDriver* driver = db.driver();
    if (!driver->subscribeToNotification(QLatin1String(ChangeChannel)))
        return fail(QStringLiteral("cannot listen for changes"), driver->lastError().text());
    QObject::disconnect(driver, nullptr, driver, nullptr); // the lambda of a subscription before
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
            const QByteArray ids = payload.toString().toLatin1();
            if (onChanged && !ids.isEmpty())
                onChanged(ids.split(','));
        });
    return true;
}

bool SeriesStore::reopen()
{
    forgetStatements();
    if (!connection->reopen())
        return false;
    return !onChanged || subscribe();
}

bool SeriesStore::exists(const QByteArray& id)
{
    QSqlQuery query(connection->database());
    query.prepare("SELECT 1 FROM series WHERE id = ?");
    query.addBindValue(QString::fromLatin1(id));
    return query.exec() && query.next();
}

bool SeriesStore::existing(const QByteArrayList& ids, QByteArrayList* stored)
{
    stored->clear();
    if (ids.isEmpty())
        return true;
    QStringList marks;
    for (int i = 0; i < ids.size(); ++i)
        marks << QStringLiteral("?");
    QSqlQuery query(connection->database());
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
    if (token.isEmpty())
        return false;
    QSqlQuery query(connection->database());
    query.prepare("SELECT resume_token FROM series WHERE id = ?");
    query.addBindValue(QString::fromLatin1(id));
    return query.exec() && query.next() && query.value(0).toString().toLatin1() == token;
}

bool SeriesStore::save(const QVector<Change>& changes, qint64 nowMs)
{
    QSqlDatabase db = connection->database();
    if (!db.transaction())
        return fail(QStringLiteral("cannot start a transaction"), db.lastError().text());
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

QSqlQuery* SeriesStore::rowsStatement(const QString& head, const QString& row, int rows,
                                      const QString& tail)
{
    const QString key = head + QString::number(rows);
    auto& slot = batchStatements[key];
    if (!slot) {
        if (batchStatements.size() > 64) { // row counts vary: keep a few, not every one
            batchStatements.clear();
            return rowsStatement(head, row, rows, tail);
        }
        QStringList values;
        for (int i = 0; i < rows; ++i)
            values << row;
        if (!connection->prepared(slot, head + QStringLiteral(" VALUES ") +
                                            values.join(QStringLiteral(", ")) + QLatin1Char(' ') +
                                            tail)) {
            batchStatements.erase(key);
            return nullptr;
        }
    }
    return slot.get();
}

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
        for (int i = from; i < from + count; ++i) {
            for (const QVariant& value : rows[i])
                query->addBindValue(value);
        }
        if (!query->exec())
            return fail(QStringLiteral("cannot write ") + what, query->lastError().text());
    }
    return true;
}

bool SeriesStore::trimSamples(const QVariant& id, int game)
{
    // The newest MaxSamples seconds stay, whatever order the client reported them in: the
    // stored samples of a game are bounded as the state's are.
    QSqlQuery* const query = connection->prepared(
        trimStatement,
        QStringLiteral("DELETE FROM samples WHERE series_id = ? AND game_number = ? AND second < "
                       "(SELECT DISTINCT second FROM samples WHERE series_id = ? AND"
                       " game_number = ? ORDER BY second DESC LIMIT 1 OFFSET %1)")
            .arg(SeriesState::MaxSamples - 1));
    if (!query)
        return false;
    query->addBindValue(id);
    query->addBindValue(game);
    query->addBindValue(id);
    query->addBindValue(game);
    if (!query->exec())
        return fail(QStringLiteral("cannot drop the oldest samples"), query->lastError().text());
    return true;
}

bool SeriesStore::saveAll(const QVector<Change>& changes, qint64 nowMs)
{
    // Every table is written with a few statements for the whole batch, not a few per
    // series: with the database some milliseconds away, round trips are what a batch costs.
    QVector<QVariantList> seriesRows, gameRows, playerRows, sampleRows;
    QVariantList rewritten;
    QVector<QVariantList> links;   // later id, earlier id
    QVector<QVariantList> trimmed; // id, game number
    for (const Change& change : changes) {
        const SeriesState& state = *change.state;
        const QString id = QString::fromLatin1(change.id);
        QVariantList series{id, change.activityMs, change.activityMs, nowMs, change.open ? 1 : 0};
        for (int player = 1; player <= 4; ++player)
            series << text(state.name(player));
        series << text(state.scores()) << state.rounds() << state.resets()
               << text(QString::fromLatin1(change.token))
               << text(QString::fromLatin1(change.continues)) << text(state.station());
        seriesRows << series;
        if (!change.continues.isEmpty())
            links << QVariantList{id, QString::fromLatin1(change.continues)};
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
            gameRows << QVariantList{id, game->number, text(game->stage), game->seconds,
                                     game->endedMs > 0 ? QVariant(game->endedMs)
                                                       : QVariant(QVariant::LongLong)};
            for (int p = 0; p < 4; ++p) {
                const SeriesState::PlayerFigures& figures = game->players[p];
                QVariantList player{id, game->number, p + 1, text(figures.character)};
                for (int f = 0; f < FigureCount; ++f)
                    player << (figures.figures.has(f) ? QVariant(figures.figures.at(f))
                                                      : QVariant(QVariant::Double));
                for (int v = 0; v < 4; ++v)
                    player << (figures.hasKos(v) ? QVariant(figures.kos[v])
                                                 : QVariant(QVariant::Double));
                // The name as typed, its key, and its key again for the alias look-up. A port
                // that reported no stocks did not play this game: it is no one's game.
                const QString key = figures.figures.has(int(Figure::Stocks))
                                        ? PlayerName::key(figures.name)
                                        : QString();
                player << text(figures.name) << text(key) << text(key) << text(key)
                       << (figures.placing > 0 ? QVariant(figures.placing)
                                               : QVariant(QVariant::Int))
                       << (figures.outSecond >= 0 ? QVariant(figures.outSecond)
                                                  : QVariant(QVariant::LongLong))
                       // When the game was played: its end, or the last message while it goes
                       // on; a player's pages list the newest games by it, through its index.
                       << (game->endedMs > 0 ? game->endedMs : change.activityMs);
                playerRows << player;
            }
        }
        // The samples of the current game that are not stored yet, and the last one again:
        // a second reported twice replaces its sample.
        const int first =
            change.rewrite ? 0 : qMax(0, qMin(change.firstSample, current.samples.size() - 1));
        for (int i = first; i < current.samples.size(); ++i) {
            const SeriesState::Sample& sample = current.samples[i];
            for (int p = 0; p < 4; ++p)
                sampleRows << QVariantList{id,    current.number,   sample.second,
                                           p + 1, sample.damage[p], sample.apm[p]};
        }
        // A rewrite stores the state's samples alone.
        if (change.trimmed && !change.rewrite)
            trimmed << QVariantList{id, current.number};
    }

    if (!insertRows("INSERT INTO series (id, created_ms, updated_ms, alive_ms, open, name1, name2,"
                    " name3, name4, scores, rounds, resets, resume_token, continues, station)",
                    "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    "ON CONFLICT (id) DO UPDATE SET updated_ms = excluded.updated_ms,"
                    " alive_ms = excluded.alive_ms, open = excluded.open, name1 = excluded.name1,"
                    " name2 = excluded.name2, name3 = excluded.name3, name4 = excluded.name4,"
                    " scores = excluded.scores, rounds = excluded.rounds,"
                    " resets = excluded.resets, resume_token = excluded.resume_token,"
                    " station = excluded.station,"
                    " continues = CASE WHEN excluded.continues = '' THEN series.continues"
                    " ELSE excluded.continues END",
                    seriesRows, QStringLiteral("the series")))
        return false;
    QSqlDatabase db = connection->database();
    for (const QVariantList& link : qAsConst(links)) {
        QSqlQuery update(db);
        update.prepare("UPDATE series SET continued_by = ? WHERE id = ?");
        update.addBindValue(link[0]);
        update.addBindValue(link[1]);
        if (!update.exec())
            return fail(QStringLiteral("cannot link a series"), update.lastError().text());
    }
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
    if (!insertRows("INSERT INTO games (series_id, number, stage, seconds, ended_ms)",
                    "(?, ?, ?, ?, ?)",
                    "ON CONFLICT (series_id, number) DO UPDATE SET stage = excluded.stage,"
                    " seconds = excluded.seconds, ended_ms = excluded.ended_ms",
                    gameRows, QStringLiteral("the games")))
        return false;
    QString columns, values, updates;
    for (const FigureKey& figure : FigureKeys) {
        columns += QStringLiteral(", %1").arg(QLatin1String(figure.column));
        values += QStringLiteral(", ?");
        updates += QStringLiteral(", %1 = excluded.%1").arg(QLatin1String(figure.column));
    }
    for (const char* column : {"kos1", "kos2", "kos3", "kos4"}) {
        columns += QStringLiteral(", %1").arg(QLatin1String(column));
        values += QStringLiteral(", ?");
        updates += QStringLiteral(", %1 = excluded.%1").arg(QLatin1String(column));
    }
    // A player's games are kept under the key its name is merged into, when it is.
    if (!insertRows(QStringLiteral("INSERT INTO game_players (series_id, game_number, player,"
                                   " character_name%1, player_name, name_key, player_key,"
                                   " place, out_second, played_ms)")
                        .arg(columns),
                    QStringLiteral("(?, ?, ?, ?%1, ?, ?, COALESCE((SELECT a.player_key FROM"
                                   " player_aliases a WHERE a.alias_key = ?), ?), ?, ?, ?)")
                        .arg(values),
                    QStringLiteral("ON CONFLICT (series_id, game_number, player) DO UPDATE SET"
                                   " character_name = excluded.character_name%1,"
                                   " player_name = excluded.player_name,"
                                   " name_key = excluded.name_key,"
                                   " player_key = excluded.player_key,"
                                   " place = excluded.place, out_second = excluded.out_second,"
                                   " played_ms = excluded.played_ms")
                        .arg(updates),
                    playerRows, QStringLiteral("the players")))
        return false;
    if (!insertRows("INSERT INTO samples (series_id, game_number, second, player, damage, apm)",
                    "(?, ?, ?, ?, ?, ?)",
                    "ON CONFLICT (series_id, game_number, second, player) DO UPDATE SET"
                    " damage = excluded.damage, apm = excluded.apm",
                    sampleRows, QStringLiteral("the samples")))
        return false;
    for (const QVariantList& game : qAsConst(trimmed)) {
        if (!trimSamples(game[0], game[1].toInt()))
            return false;
    }
    if (!saveStations(changes, nowMs))
        return false;
    // Games finish only with a rewrite ("newRound"): then their players' totals and the
    // all-time ratings move on.
    return rewritten.isEmpty() || updatePlayers(rewritten);
}

bool SeriesStore::saveStations(const QVector<Change>& changes, qint64 nowMs)
{
    // Let go first, taken after: a Reset closes the old series and opens the new one, both
    // naming the station, in the same batch. A row is let go only while it still names the
    // series: a station another connection took over is not touched.
    QVector<QVariantList> renamed;
    // One row per station: of two connections naming it, the one heard of last holds it.
    QHash<QString, const Change*> held, closed;
    for (const Change& change : changes) {
        const QString station = change.state->station();
        if (!change.formerStation.isEmpty())
            renamed << QVariantList{change.formerStation, QString::fromLatin1(change.id)};
        if (station.isEmpty())
            continue;
        const Change*& holder = (change.open ? held : closed)[station];
        if (!holder || holder->activityMs <= change.activityMs)
            holder = &change;
    }
    QSqlDatabase db = connection->database();
    for (const QVariantList& row : qAsConst(renamed)) {
        QSqlQuery release(db);
        release.prepare("UPDATE stations SET connected = 0, service = '', last_seen_ms = ?"
                        " WHERE name = ? AND series_id = ?");
        release.addBindValue(nowMs);
        release.addBindValue(row[0]);
        release.addBindValue(row[1]);
        if (!release.exec())
            return fail(QStringLiteral("cannot let a station go"), release.lastError().text());
    }
    // A closed series' station: its row is let go, or written idle when the setup left before
    // its series was ever written.
    for (auto it = closed.cbegin(); it != closed.cend(); ++it) {
        if (held.contains(it.key()))
            continue;
        const Change& change = *it.value();
        QSqlQuery release(db);
        release.prepare("INSERT INTO stations (name, series_id, connected, service, remote_control,"
                        " peer, last_seen_ms) VALUES (?, ?, 0, '', ?, ?, ?)"
                        " ON CONFLICT (name) DO UPDATE SET connected = 0, service = '',"
                        " last_seen_ms = excluded.last_seen_ms"
                        " WHERE stations.series_id = excluded.series_id");
        release.addBindValue(it.key());
        release.addBindValue(QString::fromLatin1(change.id));
        release.addBindValue(change.state->remoteControl() ? 1 : 0);
        release.addBindValue(text(change.peer));
        release.addBindValue(nowMs);
        if (!release.exec())
            return fail(QStringLiteral("cannot let a station go"), release.lastError().text());
    }
    QVector<QVariantList> rows;
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        const Change& change = *it.value();
        rows << QVariantList{it.key(),          QString::fromLatin1(change.id),
                             text(serviceId),   change.state->remoteControl() ? 1 : 0,
                             text(change.peer), nowMs};
    }
    return insertRows("INSERT INTO stations (name, series_id, connected, service, remote_control,"
                      " peer, last_seen_ms)",
                      "(?, ?, 1, ?, ?, ?, ?)",
                      "ON CONFLICT (name) DO UPDATE SET series_id = excluded.series_id,"
                      " connected = 1, service = excluded.service,"
                      " remote_control = excluded.remote_control, peer = excluded.peer,"
                      " last_seen_ms = excluded.last_seen_ms",
                      rows, QStringLiteral("the stations"));
}

bool SeriesStore::updatePlayers(const QVariantList& ids)
{
    QStringList seriesIds;
    for (const QVariant& id : ids)
        seriesIds << id.toString();
    return PlayerStore(connection).rateFinished(seriesIds);
}

bool SeriesStore::notifyChanged(const QVector<Change>& changes)
{
    // Delivered to every listening service when the transaction commits. A payload holds at
    // most 8000 bytes: the ids go in pieces well below that.
    QSqlQuery notify(connection->database());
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

bool SeriesStore::touch(const QByteArrayList& ids, qint64 nowMs)
{
    QSqlDatabase db = connection->database();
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
        query.addBindValue(nowMs);
        for (const QByteArray& id : chunk)
            query.addBindValue(QString::fromLatin1(id));
        if (!query.exec()) {
            fail(QStringLiteral("cannot mark a series alive"), query.lastError().text());
            db.rollback();
            return false;
        }
        // The stations these series hold: a killed service's turn idle when it falls silent.
        QSqlQuery stations(db);
        stations.prepare(QStringLiteral("UPDATE stations SET last_seen_ms = ? WHERE connected = 1"
                                        " AND series_id IN (%1)")
                             .arg(marks.join(QStringLiteral(", "))));
        stations.addBindValue(nowMs);
        for (const QByteArray& id : chunk)
            stations.addBindValue(QString::fromLatin1(id));
        if (!stations.exec()) {
            fail(QStringLiteral("cannot mark a station alive"), stations.lastError().text());
            db.rollback();
            return false;
        }
    }
    QSqlQuery stale(db);
    stale.prepare("UPDATE series SET open = 0 WHERE open = 1 AND alive_ms < ?");
    stale.addBindValue(nowMs - Schema::LiveWindowMs);
    if (!stale.exec()) {
        fail(QStringLiteral("cannot close stale series"), stale.lastError().text());
        db.rollback();
        return false;
    }
    return db.commit() || fail(QStringLiteral("cannot commit"), db.lastError().text());
}
