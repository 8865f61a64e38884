#include "net/FeedOrigins.h"

#include <QUrl>

namespace {

QString normalised(const QString& origin)
{
    QString text = origin.trimmed().toLower();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// An origin is a scheme, a host and at most a port: anything more is no browser's origin. A
// user info part is refused even when empty ("http://@127.0.0.1"), which userInfo() hides.
bool isLoopbackPage(const QString& origin)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) ||
        url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")))
        return false;
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    const QString host = url.host(QUrl::FullyDecoded);
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") ||
           host == QLatin1String("::1");
}

} // namespace

FeedOrigins::FeedOrigins(const QStringList& origins)
{
    for (const QString& origin : origins) {
        if (origin.trimmed() == QLatin1String("*"))
            everyOrigin = true;
        else
            extra << normalised(origin);
    }
}

bool FeedOrigins::allows(const QString& origin) const
{
    if (everyOrigin || origin.isEmpty())
        return true;
    const QString text = normalised(origin);
    if (text == QLatin1String("null") || text.startsWith(QLatin1String("file:")))
        return true;
    return isLoopbackPage(text) || extra.contains(text);
}
