// The stations' read side: which series each station plays now and played before.
#include "statsd/storage/StationReader.h"

#include "statsd/storage/DatabaseConnection.h"
#include "statsd/storage/Schema.h"
#include "statsd/web/NaturalOrder.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace {

const char* const Columns =
    "SELECT name, series_id, connected, service, remote_control, peer, last_seen_ms FROM stations";

StationRow rowOf(const QSqlQuery& query, qint64 nowMs)
{
    StationRow row;
    row.name = query.value(0).toString();
    row.seriesId = query.value(1).toString().toLatin1();
    row.lastSeenMs = query.value(6).toLongLong();
    // A killed service never lets its stations go: silence past the series' live window
    // makes them idle, as it does their series.
    row.live = query.value(2).toInt() == 1 && row.lastSeenMs > nowMs - Schema::LiveWindowMs;
    row.service = row.live ? query.value(3).toString() : QString();
    row.remoteControl = query.value(4).toInt() == 1;
    row.peer = query.value(5).toString();
    return row;
}

} // namespace

StationReader::StationReader(DatabaseConnection* databaseConnection)
    : connection(databaseConnection)
{}

QString StationReader::errorString() const
{
    return connection->errorString();
}

bool StationReader::stations(QVector<StationRow>* out, qint64 nowMs, qint64 withinMs)
{
    out->clear();
    QSqlQuery query(connection->database());
    query.prepare(QString::fromLatin1(Columns) + QStringLiteral(" WHERE last_seen_ms >= ?"));
    query.addBindValue(nowMs - withinMs);
    if (!query.exec())
        return connection->fail(QStringLiteral("cannot read the stations"),
                                query.lastError().text());
    while (query.next())
        out->append(rowOf(query, nowMs));
    std::sort(out->begin(), out->end(),
              [](const StationRow& a, const StationRow& b) { return naturalLess(a.name, b.name); });
    return true;
}

bool StationReader::station(const QString& name, StationRow* out, qint64 nowMs)
{
    QSqlQuery query(connection->database());
    query.prepare(QString::fromLatin1(Columns) + QStringLiteral(" WHERE name = ?"));
    query.addBindValue(name);
    if (!query.exec()) {
        connection->fail(QStringLiteral("cannot read a station"), query.lastError().text());
        return false;
    }
    if (!query.next())
        return false;
    *out = rowOf(query, nowMs);
    return true;
}

bool StationReader::seriesOf(const QString& name, QByteArrayList* ids, int limit)
{
    ids->clear();
    QSqlQuery query(connection->database());
    query.prepare("SELECT id FROM series WHERE station = ? ORDER BY created_ms DESC, id LIMIT ?");
    query.addBindValue(name);
    query.addBindValue(limit);
    if (!query.exec())
        return connection->fail(QStringLiteral("cannot read a station's series"),
                                query.lastError().text());
    while (query.next())
        ids->append(query.value(0).toString().toLatin1());
    return true;
}

bool StationReader::plays(const QByteArrayList& ids, QHash<QByteArray, StationPlay>* out)
{
    out->clear();
    QSqlDatabase db = connection->database();
    // In chunks: a statement takes at most some hundreds of values.
    for (int from = 0; from < ids.size(); from += 200) {
        const QByteArrayList chunk = ids.mid(from, 200);
        QStringList marks;
        for (int i = 0; i < chunk.size(); ++i)
            marks << QStringLiteral("?");
        const QString in = marks.join(QStringLiteral(", "));
        auto run = [&](QSqlQuery& query, const QString& sql) {
            query.prepare(sql.arg(in));
            for (const QByteArray& id : chunk)
                query.addBindValue(QString::fromLatin1(id));
            return query.exec() ||
                   connection->fail(QStringLiteral("cannot read the stations' play"),
                                    query.lastError().text());
        };
        QSqlQuery series(db);
        if (!run(series, QStringLiteral("SELECT id, name1, name2, name3, name4, scores FROM series"
                                        " WHERE id IN (%1)")))
            return false;
        while (series.next()) {
            StationPlay& play = (*out)[series.value(0).toString().toLatin1()];
            for (int p = 0; p < 4; ++p)
                play.names[p] = series.value(1 + p).toString();
            play.score = series.value(5).toString();
        }
        // The current game is a series' last.
        QSqlQuery games(db);
        if (!run(games, QStringLiteral("SELECT g.series_id, g.number, g.stage FROM games g"
                                       " WHERE g.series_id IN (%1) AND g.number = (SELECT"
                                       " MAX(h.number) FROM games h WHERE h.series_id ="
                                       " g.series_id)")))
            return false;
        while (games.next()) {
            const auto it = out->find(games.value(0).toString().toLatin1());
            if (it == out->end())
                continue;
            it->game = games.value(1).toInt();
            it->stage = games.value(2).toString();
        }
        QSqlQuery players(db);
        if (!run(players, QStringLiteral("SELECT p.series_id, p.player, p.character_name, p.stocks"
                                         " FROM game_players p WHERE p.series_id IN (%1) AND"
                                         " p.game_number = (SELECT MAX(h.number) FROM games h"
                                         " WHERE h.series_id = p.series_id)")))
            return false;
        while (players.next()) {
            const auto it = out->find(players.value(0).toString().toLatin1());
            const int player = players.value(1).toInt();
            if (it == out->end() || player < 1 || player > 4)
                continue;
            it->characters[player - 1] = players.value(2).toString();
            it->hasStocks[player - 1] = !players.value(3).isNull();
            it->stocks[player - 1] = players.value(3).toDouble();
        }
    }
    return true;
}
