#include "app/ProgramArguments.h"

#include <windows.h>

QStringList programArguments(int argc, char** argv)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    QStringList arguments;
    if (wide) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
    // Should the system not split its command line, argv is better than nothing.
    if (arguments.size() != argc) {
        arguments.clear();
        for (int i = 0; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}
