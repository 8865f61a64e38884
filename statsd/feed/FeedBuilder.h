#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Ringside's feed (docs/feed.md) made from what the service knows of a series: the state a
// snapshot shows, and the change entries that take one state to the next. The service gets
// the figures a setup sends, not the setup's record, so its state is built from the series
// in the JSON API's form (SeriesReader, or SeriesState::toJson with an "id") and two states
// are compared whole; figures the service never gets are left out (distanceFromCenter) or
// stay 0 (secondsLeft, menu). Plain Qt Core, no sockets.
class FeedBuilder
{
public:
    static constexpr int Version = 1;

    // The state of a station that plays no series (yet): four empty ports, game 1.
    static QJsonObject empty();
    // The state of `series`, whose page is at `link`; `attached` says whether the station's
    // Ringside is connected.
    static QJsonObject state(const QJsonObject& series, const QString& link, bool attached);
    // A snapshot frame of `state`, after frame number `seq`.
    static QJsonObject snapshot(const QJsonObject& state, qint64 seq);

    struct Changes
    {
        QJsonArray entries;
        bool kos = false; // the KO matrix differs: the frame carries it whole
        bool isEmpty() const { return entries.isEmpty() && !kos; }
    };
    // The entries that take `before` to `after`, in the order Ringside's feed would send
    // them. Another series (a Reset, another Ringside at the station) starts with a "reset"
    // event, and a game that ended with "gameEnd" and "newRound".
    static Changes changes(const QJsonObject& before, const QJsonObject& after);
    // The tick frame number `seq` of `changes`, with `after`'s KO matrix when it changed.
    static QByteArray tick(qint64 seq, const Changes& changes, const QJsonObject& after);

    // The per-port figures every state holds, by the feed's keys.
    static const QStringList& figureKeys();
};
