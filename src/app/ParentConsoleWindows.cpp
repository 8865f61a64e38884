#include "app/ParentConsole.h"

#include <cstdio>
#include <windows.h>

namespace {

// A handle the program may write to: a console, a file or a pipe.
bool usable(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

void attachParentConsole()
{
    const bool outputGoesSomewhere = usable(STD_OUTPUT_HANDLE);
    const bool errorsGoSomewhere = usable(STD_ERROR_HANDLE);
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return; // started from Explorer, or from a program without a console
    if (!outputGoesSomewhere && std::freopen("CONOUT$", "w", stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!errorsGoSomewhere && std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}
