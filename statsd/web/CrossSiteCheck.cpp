// Whether a request that changes something came from the service's own pages.
#include "statsd/web/CrossSiteCheck.h"

#include <QUrl>

bool CrossSiteCheck::sameSite(const std::string& origin, const std::string& referer,
                              const std::string& host) const
{
    // A present Origin decides alone; a Referer that would match does not rescue one that fails.
    if (!origin.empty())
        return matches(QString::fromStdString(origin), host);
    if (referer.empty())
        return false;
    // A Referer is a whole address: its origin is what counts.
    const QUrl url(QString::fromStdString(referer), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return matches(url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                QUrl::RemoveUserInfo)
                       .toString(QUrl::FullyEncoded),
                   host);
}

bool CrossSiteCheck::matches(const QString& origin, const std::string& host) const
{
    if (origin == QLatin1String("null") || origin.isEmpty())
        return false;
    // An exact, case-sensitive match: a listed entry with a trailing slash never equals an origin
    // without one.
    if (listed.contains(origin))
        return true;
    if (host.empty())
        return false;
    // Host carries no scheme, so both are tried. A port in it must match too.
    for (const char* scheme : {"http://", "https://"}) {
        if (origin.compare(QLatin1String(scheme) + QString::fromStdString(host),
                           Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
