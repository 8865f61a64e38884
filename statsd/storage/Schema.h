// The schema: the service's tables, and the migrations that bring an older database to them.
#pragma once

#include <QtGlobal>

class DatabaseConnection;

// The tables every series is kept in (docs/service.md, Schema), created in an empty database
// and reached from an older one version by version, by the writer's connection at start-up.
class Schema
{
public:
    // The schema this build writes; a database of a later version is refused.
    static constexpr int Version = 6;
    // A series counts as live while its connection is open and its service was heard of
    // within this time (a killed service cannot mark its series closed). Services mark
    // their open series every StatsService::AliveIntervalMs, well within it. Pages keep an
    // answer up to SeriesCache::MaxAgeMs, so a service killed right after its heartbeat
    // shows its series live for at most 9 s: within the 10 s a venue is promised.
    static constexpr qint64 LiveWindowMs = 8000;

    // Creates the schema or migrates it to Version in one transaction (on PostgreSQL under an
    // advisory lock, so that services starting together migrate one at a time); false, with
    // the connection's error, when it cannot or when the database is of a later version.
    static bool migrate(DatabaseConnection& connection);
};
