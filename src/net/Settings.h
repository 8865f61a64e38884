#pragma once

#include <QHostAddress>
#include <QString>

// Where the feed listens, from RINGSIDE_FEED_LISTEN.
struct FeedListen
{
    bool on = true;
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 0;
    QString error; // why the variable's value was not taken; the feed is then off
};

// The program's settings. It has no configuration file: each setting comes from an
// environment variable and falls back to a built-in default when the variable is unset
// or empty.
class Settings
{
public:
    // RINGSIDE_STATS_HOST: host name of the statistics service.
    static QString statsHost();
    // RINGSIDE_STATS_PAGE_BASE_URL: base of the series page link; the id follows it.
    static QString statsPageBaseUrl();
    // RINGSIDE_FEED_LISTEN: "ADDRESS:PORT" ("[ADDRESS]:PORT" for IPv6) or "off"; unset or
    // empty is 127.0.0.1:4668.
    static FeedListen feedListen();
    // RINGSIDE_RECORD: the folder to record every attached stretch of play to; empty (the
    // default) records nothing.
    static QString recordFolder();
    // The same reading of any value, for tests.
    static FeedListen parseFeedListen(const QString& value);

    static constexpr quint16 StatsPort = 4665;
    static constexpr quint16 FeedPort = 4668;
};
