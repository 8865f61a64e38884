#include "app/SingleInstance.h"

#include <QDir>
#include <QStandardPaths>

QString SingleInstance::instanceFolder()
{
    // XDG_RUNTIME_DIR, the user's alone (mode 0700); Qt makes one in /tmp when it is unset.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString SingleInstance::serverName(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("ringside.socket"));
}

void SingleInstance::allowForeground(qint64 processId)
{
    Q_UNUSED(processId) // the window manager decides; the running program asks it
}
