#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

// Where the feed listens, from RINGSIDE_FEED_LISTEN.
struct FeedListen
{
    bool on = true;
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 0;
    QString error; // why the variable's value was not taken; the feed is then off
};

// Where the query server listens, from RINGSIDE_QUERY_LISTEN; its port is always 4667.
struct QueryListen
{
    QHostAddress address{QHostAddress::Any};
    QString error; // why the variable's value was not taken; the server then keeps to loopback
};

// Whether the statistics service may set the names and start a new series, from
// RINGSIDE_REMOTE_CONTROL.
struct RemoteControl
{
    bool on = false;
    QString error; // why the variable's value was not taken; remote control is then off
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
    // RINGSIDE_RECORD: the folder to record every attached stretch of play to; empty (the
    // default) records nothing.
    static QString recordFolder();
    // The same reading of any value, for tests.
    static FeedListen parseFeedListen(const QString& value);
    // RINGSIDE_QUERY_LISTEN: the address the query server listens on ("127.0.0.1", "::1",
    // "localhost", "192.168.1.20", "[fe80::1]"); unset or empty is every interface.
    static QueryListen queryListen();
    static QueryListen parseQueryListen(const QString& value);
    // RINGSIDE_FEED_ORIGINS: web origins allowed to read the feed besides pages from files
    // and from this machine, comma-separated ("https://overlays.example,http://10.0.0.5:8080");
    // "*" allows every origin. Unset or empty is none.
    static QStringList feedOrigins();
    // RINGSIDE_STATION: the name this setup goes by at the service ("Setup 3"), cleaned by
    // cleanStation(); empty for none.
    static QString station();
    // A station name as the service takes it: control characters (C0, DEL, C1) made blanks,
    // blanks trimmed, cut to at most MaxStationBytes of UTF-8 at a character's boundary.
    static QString cleanStation(const QString& value);
    // RINGSIDE_REMOTE_CONTROL: "on" lets the service set the names and start a new series as
    // if typed and clicked here; "off", unset or empty keeps them to the window.
    static RemoteControl remoteControl();
    static RemoteControl parseRemoteControl(const QString& value);
    // RINGSIDE_EMULATOR_NAMES is read by the emulator layer, plain C++ without Qt, from the
    // environment itself: a value from the ini file is put into the environment for it.
    // Called once at start-up, before the tracker's agent exists.
    static void passEmulatorNames();

    static constexpr quint16 StatsPort = 4665;
    static constexpr quint16 FeedPort = 4668;
    static constexpr int MaxStationBytes = 64;
};
