#pragma once

#include <QString>
#include <QStringList>

// Which web pages may read the feed, by the Origin of their handshake. A browser names the
// page that opens a WebSocket and lets it connect anywhere; the feed holds the series' names
// and link, so a page from elsewhere on the web must not read it. Allowed: no Origin (a
// program, not a browser), "null" and file:// (the overlay pages opened from files), pages
// served from this machine (http or https on 127.0.0.1, localhost or ::1, any port), and the
// origins of the setting, compared whole ("*" allows every origin).
class FeedOrigins
{
public:
    explicit FeedOrigins(const QStringList& extra = {});

    bool allows(const QString& origin) const;

private:
    QStringList extra; // normalised: lower case, no trailing slash
    bool everyOrigin = false;
};
