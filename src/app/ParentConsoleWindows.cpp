#include "app/ParentConsole.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

// A handle the program may write to: a console, a file or a pipe.
bool usable(DWORD which)
{
    const HANDLE handle = GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Points the stream at the console, unbuffered so that its lines come in order with the
// other stream's.
void pointAtConsole(FILE* stream, DWORD which)
{
    if (std::freopen("CONOUT$", "w", stream)) {
        std::setvbuf(stream, nullptr, _IONBF, 0);
        return;
    }
#if defined(__MINGW32__) && !defined(_UCRT)
    // A C library may refuse to reopen a stream that never had a descriptor; then the
    // stream takes the place of one opened on the console, as Microsoft's own recipe for GUI
    // programs does with msvcrt.
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_TEXT);
    FILE* opened = descriptor >= 0 ? _fdopen(descriptor, "w") : nullptr;
    if (!opened) {
        CloseHandle(console);
        return;
    }
    *stream = *opened;
    std::setvbuf(stream, nullptr, _IONBF, 0);
    SetStdHandle(which, console);
#else
    (void)which;
#endif
}

} // namespace

void attachParentConsole()
{
    const bool outputGoesSomewhere = usable(STD_OUTPUT_HANDLE);
    const bool errorsGoSomewhere = usable(STD_ERROR_HANDLE);
    // Already attached (a starter that shares its console) is as good as attached now.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return; // started from Explorer, or from a program without a console
    if (!outputGoesSomewhere)
        pointAtConsole(stdout, STD_OUTPUT_HANDLE);
    if (!errorsGoSomewhere)
        pointAtConsole(stderr, STD_ERROR_HANDLE);
}
