/*
 * Finds the folder through the kernel's /proc/self/exe link; empty without a target.
 */
#include "config/ExecutableFolder.h"

#include <QFileInfo>

QString executableFolder()
{
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return executable.isEmpty() ? QString() : QFileInfo(executable).absolutePath();
}
