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
