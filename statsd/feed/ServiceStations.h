#pragma once

#include "statsd/feed/StationSource.h"

class ChangeBoard;
class ReadWorker;
class SeriesCache;

// The feed's reads in the service: the stations' rows through the pages' read threads, the
// series through the pages' cache (one read per version, shared with the series pages and
// the board), and the board of changes, which this service's writes and, on PostgreSQL, the
// other services' notifications move. So a station held by another service behind the same
// balancer is followed as well as one held here.
class ServiceStations : public StationSource
{
public:
    static constexpr int TimeoutMs = 2000;

    // `pagesBase` is the address of the service's pages ("http://127.0.0.1:4666").
    ServiceStations(ReadWorker* worker, SeriesCache* cache, const ChangeBoard* board,
                    const QString& pagesBase);

    quint64 changes() const override;
    quint64 version(const QByteArray& id) const override;
    bool stations(QHash<QString, Station>* out) override;
    Read series(const QByteArray& id, QJsonObject* out) override;
    QString link(const QByteArray& id) const override;

private:
    ReadWorker* worker;
    SeriesCache* cache;
    const ChangeBoard* board;
    QString pagesBase;
};
