// Whether a request that changes something came from the service's own pages.
#pragma once

#include <QStringList>
#include <string>

// A browser names the page behind a request in Origin (and, where the page allows, in
// Referer): a change is taken only when that page is on the address the request was sent to
// (its Host), or on one of the listed origins ("https://board.example:8443", compared whole).
// Without either header, or with the opaque "null", nothing is taken: a page the browser
// would not name is not one of ours.
class CrossSiteCheck
{
public:
    explicit CrossSiteCheck(const QStringList& listedOrigins = QStringList())
        : listed(listedOrigins)
    {}

    bool sameSite(const std::string& origin, const std::string& referer,
                  const std::string& host) const;

private:
    bool matches(const QString& origin, const std::string& host) const;

    QStringList listed;
};
