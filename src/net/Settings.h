#pragma once

#include <QString>

// The program's two settings. It has no configuration file: each setting comes from an
// environment variable and falls back to a built-in default when the variable is unset
// or empty.
class Settings
{
public:
    // RINGSIDE_STATS_HOST: host name of the statistics service.
    static QString statsHost();
    // RINGSIDE_STATS_PAGE_BASE_URL: base of the series page link; the id follows it.
    static QString statsPageBaseUrl();

    static constexpr quint16 StatsPort = 4665;
};
