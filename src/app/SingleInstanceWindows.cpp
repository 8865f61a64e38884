#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <windows.h>

QString SingleInstance::instanceFolder()
{
    // %TEMP%, under the user's own profile.
    return QDir::tempPath();
}

QString SingleInstance::serverName(const QString& folder)
{
    // Pipe names are one namespace for the whole machine: the name carries the user's folder,
    // and the pipe's access list admits that user alone.
    const QByteArray hash = QCryptographicHash::hash(QDir::cleanPath(folder).toLower().toUtf8(),
                                                     QCryptographicHash::Sha256);
    return QStringLiteral("ringside-") + QString::fromLatin1(hash.toHex().left(24));
}

void SingleInstance::allowForeground(qint64 processId)
{
    if (processId > 0)
        AllowSetForegroundWindow(DWORD(processId));
}
