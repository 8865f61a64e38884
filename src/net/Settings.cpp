/*
 * Reads the environment anew at each call and caches nothing. The text settings share one fallback
 * rule, while the feed's value goes through a parser that reports bad input in its result and
 * switches the feed off.
 */
#include "Settings.h"

#include <QtGlobal>

namespace {

QString fromEnvironment(const char* variable, const char* fallback)
{
    const QString value = qEnvironmentVariable(variable);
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
    return parseFeedListen(qEnvironmentVariable("RINGSIDE_FEED_LISTEN"));
}

FeedListen Settings::parseFeedListen(const QString& value)
{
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
    // The last colon is the port's, since an IPv6 address has colons of its own: "[::1]:4668"
    // splits into "[::1]" and "4668", and the brackets then come off.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool portRead = false;
    const uint port = text.mid(colon + 1).toUInt(&portRead);
    const bool addressRead = host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                                 ? listen.address.setAddress(QStringLiteral("127.0.0.1"))
                                 : listen.address.setAddress(host);
    // Without a colon, left(-1) and mid(0) both give the whole text, so "4668" reads as a good
    // port and needs the colon test to refuse it. The range test must come before the narrowing to
    // quint16, where 65537 would become 1.
    if (colon < 0 || !portRead || port > 65535 || !addressRead) {
        listen.on = false;
        listen.error =
            QStringLiteral("RINGSIDE_FEED_LISTEN is \"%1\", not ADDRESS:PORT or off").arg(value);
        return listen;
    }
    listen.port = quint16(port);
    return listen;
}
