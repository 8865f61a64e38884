#pragma once

#include <QString>
#include <QStringList>

// Settings written into an ini file rather than the environment, for users who do not start
// the program from a shell (on Windows, most): the same names as the environment variables,
// outside any section, read with QSettings, for example
//   RINGSIDE_STATS_HOST=stats.example
// The files are asked in order; the first that gives a non-empty value wins, and an empty
// value counts as unset, as in the environment.
class SettingsFile
{
public:
    explicit SettingsFile(QStringList files);

    // ringside.ini beside the executable (a portable install's own), then the user's:
    // %APPDATA%\Ringside\ringside.ini on Windows, ~/.config/Ringside/ringside.ini on Linux
    // ($XDG_CONFIG_HOME when set).
    static SettingsFile standard();
    // The user's file of standard(), whether it exists or not.
    static QString userFile();

    QString value(const QString& name) const;
    QStringList files() const { return paths; }

private:
    QStringList paths;
};
