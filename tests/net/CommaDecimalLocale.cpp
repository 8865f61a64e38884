#include "tests/net/CommaDecimalLocale.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* Name = "de_DE.UTF-8";

bool useLocale(const char* name = Name)
{
    return std::setlocale(LC_ALL, name) && std::strcmp(std::localeconv()->decimal_point, ",") == 0;
}

#ifdef _WIN32
// Windows' C library names its locales by language and country, with the ANSI code page;
// every Windows has German.
bool useSystemLocale()
{
    return useLocale("German_Germany.1252");
}
#else
bool useSystemLocale()
{
    return useLocale();
}
#endif

// Compiles the locale into `folder` unless an earlier run has; another test running at the
// same time may be doing the same, so each compiles aside and the first to finish wins.
QString compileInto(const QString& folder)
{
    if (QDir(folder).exists(Name))
        return QString();
    QDir().mkpath(folder);
    QTemporaryDir aside(folder + QStringLiteral("/compiling-XXXXXX"));
    if (!aside.isValid())
        return QStringLiteral("no room for the locale under ") + folder;
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"),
                    {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                     QStringLiteral("UTF-8"), aside.filePath(Name)});
    if (!localedef.waitForFinished(120000) || !QDir(aside.filePath(Name)).exists())
        return QStringLiteral("localedef could not compile %1 (Debian package locales): %2")
            .arg(Name, QString::fromLocal8Bit(localedef.readAllStandardError()));
    QDir().rename(aside.filePath(Name), folder + QLatin1Char('/') + Name);
    return QString();
}

} // namespace

CommaDecimalLocale::CommaDecimalLocale() : previous(QLocale())
{
    if (!useSystemLocale()) {
        const QByteArray bin = qgetenv("RINGSIDE_BIN");
        const QString folder =
            bin.isEmpty() ? QDir::tempPath() + QStringLiteral("/ringside-test-locales")
                          : QString::fromLocal8Bit(bin) + QStringLiteral("/../test-locales");
        why = compileInto(QDir::cleanPath(folder));
        if (why.isEmpty()) {
            qputenv("LOCPATH", QDir::cleanPath(folder).toLocal8Bit());
            if (!useLocale())
                why = QStringLiteral("%1 compiled, but not taken").arg(Name);
        }
    }
    if (why.isEmpty())
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

CommaDecimalLocale::~CommaDecimalLocale()
{
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(previous);
}
