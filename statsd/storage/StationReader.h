// The stations' read side: which series each station plays now and played before.
#pragma once

#include <QByteArrayList>
#include <QString>
#include <QVector>

class DatabaseConnection;

// A station as the service knows it: its row in the stations table, with whether it counts
// as live now.
struct StationRow
{
    QString name;
    QByteArray seriesId; // the series it plays now, or played last
    bool live = false;   // a setup naming it is connected and was heard of lately
    QString service;     // the service holding it; empty when none
    bool remoteControl = false;
    QString peer; // the address its setup connects from
    qint64 lastSeenMs = 0;
};

// Reads the stations through a connection of the pages' threads (or any thread that owns
// one), like SeriesReader.
class StationReader
{
public:
    // A station no setup has named for this long is no longer shown.
    static constexpr qint64 ShownMs = 6 * 3600 * 1000;

    // Reads through `connection`, which must outlive it.
    explicit StationReader(DatabaseConnection* connection);

    // Stations seen in the last `withinMs`, sorted naturally ("Setup 2" before "Setup 10");
    // false when the database could not answer.
    bool stations(QVector<StationRow>* out, qint64 nowMs, qint64 withinMs = ShownMs);
    // One station by exact name; false when unknown (or the database could not answer).
    bool station(const QString& name, StationRow* out, qint64 nowMs);
    // Series played at a station, newest first (for "played before").
    bool seriesOf(const QString& name, QByteArrayList* ids, int limit);

    QString errorString() const;

private:
    DatabaseConnection* connection;
};
