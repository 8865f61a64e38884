#include "config/ExecutableFolder.h"

#include <QDir>
#include <QFileInfo>
#include <windows.h>

QString executableFolder()
{
    // Long paths are cut at MAX_PATH; such an install has no ini beside it for us.
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH)
        return QString();
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(path, int(length))))
        .absolutePath();
}
