/*
 * Looks settings up by name and turns their text into values the program can use. Lookups go
 * through setting(), and fromEnvironment() adds a built-in default to it. Nothing is cached, so
 * each call asks the environment and the files again. The parse functions work on the text they
 * are given alone. They report a value they cannot read in the result's error field, next to a
 * restrictive fallback, and leave it to the caller to show it.
 */
#include "config/Settings.h"

#include "config/SettingsFile.h"

#include <QtGlobal>

namespace {

// Every setting is looked up here: the environment variable when it is set and not empty,
// otherwise the same name in the ini files (SettingsFile), otherwise empty.
QString setting(const char* variable)
{
    // A variable set to nothing counts as unset, so it cannot be used to blank out a value from
    // the ini files.
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty())
        return value;
    return SettingsFile::standard().value(QLatin1String(variable));
}

QString fromEnvironment(const char* variable, const char* fallback)
{
    const QString value = setting(variable);
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}

} // namespace

QString Settings::statsHost()
{
    return fromEnvironment("RINGSIDE_STATS_HOST", "localhost");
}

QString Settings::statsPageBaseUrl()
{
    return fromEnvironment("RINGSIDE_STATS_PAGE_BASE_URL", "http://localhost:4666/series/");
}

QString Settings::recordFolder()
{
    return fromEnvironment("RINGSIDE_RECORD", "");
}

FeedListen Settings::feedListen()
{
    return parseFeedListen(setting("RINGSIDE_FEED_LISTEN"));
}

FeedListen Settings::parseFeedListen(const QString& value)
{
    // Starts as on and loopback with port 0, so each path that leaves the feed on has to set the
    // port.
    FeedListen listen;
    const QString text = value.trimmed();
    if (text.isEmpty()) {
        listen.port = FeedPort;
        return listen;
    }
    if (text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0) {
        listen.on = false;
        return listen;
    }
    // The last colon is the port's, which keeps IPv6 addresses whole: "[::1]:4668" splits into
    // "[::1]" and "4668". Without a colon, left(-1) and mid(0) both give the full text, and the
    // check on colon below refuses it.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool portRead = false;
    const uint port = text.mid(colon + 1).toUInt(&portRead);
    // setAddress() reads numeric addresses only and looks no names up, so localhost is translated
    // by hand.
    const bool addressRead = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                                 ? listen.address.setAddress(QStringLiteral("127.0.0.1"))
                                 : listen.address.setAddress(host);
    if (colon < 0 || !portRead || port > 65535 || !addressRead) {
        listen.on = false;
        listen.error =
            QStringLiteral("RINGSIDE_FEED_LISTEN is \"%1\", not ADDRESS:PORT or off").arg(value);
        return listen;
    }
    listen.port = quint16(port);
    return listen;
}

QueryListen Settings::queryListen()
{
    return parseQueryListen(fromEnvironment("RINGSIDE_QUERY_LISTEN", ""));
}

QueryListen Settings::parseQueryListen(const QString& value)
{
    // The default address is every interface, which is what an empty value returns.
    QueryListen listen;
    QString host = value.trimmed();
    if (host.isEmpty())
        return listen;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    const bool read = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                          ? listen.address.setAddress(QStringLiteral("127.0.0.1"))
                          : listen.address.setAddress(host);
    if (!read) {
        // Whoever set it meant to narrow the server down: what it cannot read keeps it to
        // this machine rather than opening it to every network.
        listen.address = QHostAddress(QHostAddress::LocalHost);
        listen.error = QStringLiteral("RINGSIDE_QUERY_LISTEN is \"%1\", not an address").arg(value);
    }
    return listen;
}

QStringList Settings::feedOrigins()
{
    QStringList origins;
    // Splitting an empty text gives one empty entry; the loop drops it, along with those from
    // doubled or trailing commas.
    const QStringList entries =
        fromEnvironment("RINGSIDE_FEED_ORIGINS", "").split(QLatin1Char(','));
    for (const QString& entry : entries) {
        const QString origin = entry.trimmed();
        if (!origin.isEmpty())
            origins << origin;
    }
    return origins;
}

QString Settings::station()
{
    return cleanStation(setting("RINGSIDE_STATION"));
}

QString Settings::cleanStation(const QString& value)
{
    QString text = value;
    // Control characters become blanks before the trim, so that a trailing newline or tab goes
    // with it.
    for (QChar& c : text) {
        const ushort code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            c = QLatin1Char(' ');
    }
    text = text.trimmed();
    // Whole characters only: a surrogate pair is one, and its UTF-8 is four bytes.
    int bytes = 0;
    // end counts UTF-16 units while bytes counts UTF-8. With 30 euro signs of three bytes each, 21
    // fit in 63 bytes; the next would make 66, so the loop stops with end at 21.
    int end = 0;
    while (end < text.size()) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() &&
                          text.at(end + 1).isLowSurrogate();
        const int length = pair ? 2 : 1;
        const int size = text.midRef(end, length).toUtf8().size();
        if (bytes + size > MaxStationBytes)
            break;
        bytes += size;
        end += length;
    }
    // Trimmed again because the cut may fall just after a blank inside the name.
    return text.left(end).trimmed();
}

RemoteControl Settings::remoteControl()
{
    return parseRemoteControl(setting("RINGSIDE_REMOTE_CONTROL"));
}

RemoteControl Settings::parseRemoteControl(const QString& value)
{
    // Off until the text is exactly "on" in any case; a misspelt value sets the error and stays
    // off.
    RemoteControl control;
    const QString text = value.trimmed();
    if (text.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0) {
        control.on = true;
    } else if (!text.isEmpty() && text.compare(QLatin1String("off"), Qt::CaseInsensitive) != 0) {
        control.error =
            QStringLiteral("RINGSIDE_REMOTE_CONTROL is \"%1\", not on or off").arg(value);
    }
    return control;
}

void Settings::passEmulatorNames()
{
    const char* const variable = "RINGSIDE_EMULATOR_NAMES";
    const QString names = setting(variable);
    // With no names nothing is written, and the agent's emulatorNames() falls back to its own
    // list.
    if (!names.isEmpty())
        qputenv(variable, names.toLocal8Bit());
}
