#include "app/PictureFolder.h"

#include <QDir>
#include <QFileInfo>

QStringList pictureFolders(const QString& workingDir, const QString& executableDir,
                           const QString& dataFromBin)
{
    QStringList folders{workingDir};
    if (!executableDir.isEmpty()) {
        folders << QDir::cleanPath(executableDir + QLatin1Char('/') + dataFromBin);
#ifdef Q_OS_WIN
        // The Windows install keeps the pictures beside the executable.
        folders << executableDir;
#endif
    }
    return folders;
}

QString findPictureFolder(const QStringList& folders)
{
    for (const QString& folder : folders) {
        if (!folder.isEmpty() && QFileInfo(QDir(folder).filePath(QStringLiteral("images"))).isDir())
            return folder;
    }
    return QString();
}
