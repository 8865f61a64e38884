// The stations' read side: which series each station plays now and played before.
#include "statsd/storage/StationReader.h"

#include "statsd/storage/DatabaseConnection.h"
#include "statsd/storage/Schema.h"
#include "statsd/web/NaturalOrder.h"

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
