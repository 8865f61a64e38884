#include "config/SettingsFile.h"

#include "config/ExecutableFolder.h"

#include <QFileInfo>
#include <QSettings>
#include <utility>

SettingsFile::SettingsFile(QStringList files) : paths(std::move(files)) {}

SettingsFile SettingsFile::standard()
{
    QStringList files;
    const QString folder = executableFolder();
    if (!folder.isEmpty())
        files << folder + QStringLiteral("/ringside.ini");
    files << userFile();
    return SettingsFile(files);
}

QString SettingsFile::userFile()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Ringside"),
                     QStringLiteral("ringside"))
        .fileName();
}

QString SettingsFile::value(const QString& name) const
{
    for (const QString& path : paths) {
        // QSettings would make the file of a path it is merely asked about.
        if (!QFileInfo(path).isFile())
            continue;
        QSettings file(path, QSettings::IniFormat);
        // Written by hand in a text editor: UTF-8, not Qt's own escapes of other characters.
        file.setIniCodec("UTF-8");
        const QVariant value = file.value(name);
        // An unquoted value with commas ("a, b") comes back as a list: it was one text.
        const QString text = value.type() == QVariant::StringList
                                 ? value.toStringList().join(QLatin1Char(','))
                                 : value.toString();
        if (!text.isEmpty())
            return text;
    }
    return QString();
}
