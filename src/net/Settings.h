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

// The program's settings. Each setting comes from an environment variable, or when that is
// unset or empty from the same name in an ini file (SettingsFile::standard()), and falls back
// to a built-in default when neither gives a value.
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
    // The same reading of any value, for tests.
    static FeedListen parseFeedListen(const QString& value);
    // RINGSIDE_EMULATOR_NAMES is read by the emulator layer, plain C++ without Qt, from the
    // environment itself: a value from the ini file is put into the environment for it.
    // Called once at start-up, before the tracker's agent exists.
    static void passEmulatorNames();

    static constexpr quint16 StatsPort = 4665;
    static constexpr quint16 FeedPort = 4668;
};
