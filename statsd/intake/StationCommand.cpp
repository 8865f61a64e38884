// A command for the Ringside at a station: its four names, or a new series.
#include "statsd/intake/StationCommand.h"

#include <QJsonArray>

namespace {

// Covers U+0000 to U+001F, and U+007F to U+009F. Line feed (0x0A) is among them, so a name that
// passed this test cannot add a line of its own to what lines() builds.
bool controlCharacter(QChar c)
{
    const ushort u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

} // namespace

// Checks nothing itself: `names` must have passed invalidNames() first. An empty name still gives
// its blank line, so the names after it keep their places.
QByteArray StationCommand::lines() const
{
    if (kind == Kind::NewSeries)
        return "newSeries\n";
    QByteArray text = "names\n";
    for (const QString& name : names)
        text += name.toUtf8() + '\n';
    return text;
}

// Stops at the first problem found. Empty names pass; the limit counts UTF-8 bytes, not
// characters, so 129 letters "é" make 258 bytes and are refused.
QString StationCommand::invalidNames(const QStringList& names)
{
    if (names.size() != 4)
        return QStringLiteral("give four names");
    for (const QString& name : names) {
        if (name.toUtf8().size() > MaxNameBytes)
            return QStringLiteral("a name is longer than %1 bytes").arg(MaxNameBytes);
        // A lone surrogate would reach the setup as another character.
        if (!name.isValidUtf16())
            return QStringLiteral("a name is not valid text");
        for (const QChar c : name) {
            if (controlCharacter(c))
                return QStringLiteral("a name holds a control character");
        }
    }
    return QString();
}

QString StationCommand::commandName() const
{
    return kind == Kind::Names ? QStringLiteral("names") : QStringLiteral("newSeries");
}

QJsonObject StationCommand::toJson() const
{
    QJsonObject object{{"station", station}, {"command", commandName()}};
    if (kind == Kind::Names)
        object.insert("names", QJsonArray::fromStringList(names));
    return object;
}

bool StationCommand::fromJson(const QJsonObject& object, StationCommand* command)
{
    const QString name = object.value("command").toString();
    const QString station = object.value("station").toString();
    if (station.isEmpty())
        return false;
    // Filled apart from the caller's object, so that `*command` stays as it was whenever false is
    // returned.
    StationCommand parsed;
    parsed.station = station;
    if (name == QLatin1String("newSeries")) {
        parsed.kind = Kind::NewSeries;
    } else if (name == QLatin1String("names")) {
        parsed.kind = Kind::Names;
        for (const QJsonValue& value : object.value("names").toArray()) {
            // toString() would turn a number or null into an empty string, which invalidNames()
            // accepts.
            if (!value.isString())
                return false;
            parsed.names << value.toString();
        }
        // A missing "names", or one that is no array, gives an empty list and fails here on the
        // count of four.
        if (!invalidNames(parsed.names).isEmpty())
            return false;
    } else {
        return false;
    }
    *command = parsed;
    return true;
}

QString StationCommand::resultName(Result result)
{
    switch (result) {
    case Result::Written:
        return QStringLiteral("ok");
    case Result::NotConnected:
        return QStringLiteral("not connected");
    case Result::ControlledAtSetup:
        return QStringLiteral("controlled at the setup");
    case Result::HeldElsewhere:
        return QStringLiteral("held by another service");
    case Result::NoAnswer:
        break;
    }
    return QStringLiteral("no answer");
}

// Compares against resultName(), so the texts stand in one place. A new Result must join this list
// too, or its text reads back as NoAnswer, as unknown text does.
StationCommand::Result StationCommand::resultFromName(const QString& name)
{
    for (Result result : {Result::Written, Result::NotConnected, Result::ControlledAtSetup,
                          Result::HeldElsewhere}) {
        if (resultName(result) == name)
            return result;
    }
    return Result::NoAnswer;
}
