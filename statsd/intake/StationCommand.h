// A command for the Ringside at a station: its four names, or a new series.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// What the operator asks of a station, the lines that carry it down the setup's connection,
// and its form between services. Names are checked before anything is sent: a name that
// could break the line protocol or the setup's window never leaves the service.
class StationCommand
{
public:
    enum class Kind
    {
        Names,
        NewSeries,
    };
    // What came of a command: said to the operator, and between services in the answer.
    enum class Result
    {
        Written,           // the lines went down the station's connection
        NotConnected,      // no connection names the station now
        ControlledAtSetup, // its Ringside does not take remote control
        HeldElsewhere,     // another service holds it and this one cannot reach it
        NoAnswer,          // the service holding it did not confirm in time
    };

    static constexpr int MaxNameBytes = 256;

    Kind kind = Kind::NewSeries;
    QString station;
    QStringList names; // four for Names

    // The lines Ringside reads: "names" and the four names, or "newSeries".
    QByteArray lines() const;

    // Why `names` cannot be sent (empty when they can): four strings, each at most
    // MaxNameBytes of UTF-8, without control characters.
    static QString invalidNames(const QStringList& names);

    // The form between services, and back; fromJson() is false for anything malformed.
    QJsonObject toJson() const;
    static bool fromJson(const QJsonObject& object, StationCommand* command);
    // "names" or "newSeries".
    QString commandName() const;

    static QString resultName(Result result);
    static Result resultFromName(const QString& name);
};
