// The resume handshake: a setup's offer to continue its series, checked, continued or linked.
#pragma once

#include "statsd/intake/SeriesState.h"
#include "statsd/storage/SeriesWriter.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

// Every series gets a token of its own, sent to its setup only, right after the id; a setup
// that comes back offers "resume", its earlier id and that token (docs/service.md, A
// reconnect continues the series). The offer is checked against the series kept in memory,
// or, for a series this service does not hold (written by another service, or before a
// restart), against the database on the writer's thread while that connection's reading
// waits. A matching offer continues the earlier series; one whose series is still held by an
// open connection, or could not be read, links the fresh series to it instead. Ids are
// public: nothing happens on an id alone. It runs on the intake's thread and changes the
// service's connections and series only through its Host.
class ResumeHandshake
{
public:
    // Letters and digits of a token.
    static constexpr int TokenLength = 24;

    // What the handshake asks of the service that holds the connections and their series. A
    // connection is named by its ticket, which tells it from a later one.
    class Host
    {
    public:
        // Whether an open connection holds the series.
        virtual bool holdsSeries(const QByteArray& id) const = 0;
        // The series kept in memory, open or recently closed; null when it is not.
        virtual const SeriesState* keptSeries(const QByteArray& id) const = 0;
        // The connection goes on with `earlier`, whose state is `state`, instead of its fresh
        // series, which is forgotten; the setup is told the earlier id.
        virtual void continueSeries(quint64 ticket, const QByteArray& earlier,
                                    const SeriesState& state) = 0;
        // The connection's fresh series carries a link: it is written whole, even when
        // nothing else follows.
        virtual void keepSeries(quint64 ticket) = 0;
        virtual void log(const QJsonObject& entry) = 0;

    protected:
        ~Host() = default;
    };

    explicit ResumeHandshake(Host* host) : host(host) {}

    // The database that keeps series this service does not hold; none by default (memory
    // only: no look-ups, no links).
    void setWriter(SeriesWriter* seriesWriter) { writer = seriesWriter; }

    // A fresh series' token, for its connection's greeting.
    QByteArray issue(const QByteArray& id);
    // The token with which the series' setup may continue it, for the database.
    QByteArray token(const QByteArray& id) const { return tokens.value(id); }
    // The earlier series a fresh one is linked to, once: it goes with the series' next write.
    QByteArray takeLink(const QByteArray& id) { return links.take(id); }
    // A Reset ended `finished` and its connection goes on with `next`: the connection's token
    // continues `next` now (the earlier series cannot be continued any more), and the two
    // are linked, `next` continuing `finished`.
    void handOver(const QByteArray& finished, const QByteArray& next);
    // The series is forgotten: its token goes with it.
    void forget(const QByteArray& id) { tokens.remove(id); }
    // The connection closed: an answer to its offer has no one left to take it.
    void closed(quint64 ticket);

    enum class Offer
    {
        Done,      // continued, linked or refused (and logged)
        LookingUp, // the database is asked: the connection's reading waits for answer()
    };
    // The offer of `connection`, whose series is `id`: "ID TOKEN".
    Offer offer(quint64 ticket, const QByteArray& id, const QByteArray& offer);
    // The database's answer to an offer; true when a connection waited for it, whose reading
    // goes on now.
    bool answer(const SeriesWriter::Lookup& lookup);

private:
    // The connection goes on with `earlier`.
    void continueWith(quint64 ticket, const QByteArray& fresh, const QByteArray& earlier,
                      const SeriesState& state);
    // The connection's fresh series `fresh` is linked to `earlier`, which it could not continue.
    void link(quint64 ticket, const QByteArray& fresh, const QByteArray& earlier);
    void logRefused(const QByteArray& id, const QByteArray& earlier, const QString& refused);

    Host* host;
    SeriesWriter* writer = nullptr;
    // Per series: the token its setup may offer to continue it (that of its last connection).
    QHash<QByteArray, QByteArray> tokens;
    // Per fresh series: the earlier one it is linked to, until handed to the writer.
    QHash<QByteArray, QByteArray> links;
    // Connections that continued a series: one offer each.
    QSet<quint64> continued;
    // Connections whose offer is being looked up: their series' id.
    QHash<quint64, QByteArray> lookingUp;
};
