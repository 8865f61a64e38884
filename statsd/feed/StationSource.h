#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>

// Where the overlay feed learns what a station plays: the stations' rows and the series'
// JSON, and counters that move when something was written. Called on the feed's thread; the
// reads may wait on the database for a moment.
class StationSource
{
public:
    struct Station
    {
        QByteArray seriesId; // the series it plays now, or played last
        bool live = false;   // a Ringside naming it is connected
    };

    enum class Read
    {
        Found,
        Missing,
        Failed, // the database did not answer: try again later
    };

    virtual ~StationSource() = default;

    // Moves with every write of any series or station, by any service that announces it.
    virtual quint64 changes() const = 0;
    // Moves with every write of series `id`.
    virtual quint64 version(const QByteArray& id) const = 0;
    // Every station known now, by name; false when the database did not answer.
    virtual bool stations(QHash<QString, Station>* out) = 0;
    // Series `id` in the JSON API's form.
    virtual Read series(const QByteArray& id, QJsonObject* out) = 0;
    // The address of the series' page.
    virtual QString link(const QByteArray& id) const = 0;
};
