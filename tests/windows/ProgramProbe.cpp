// What a Windows user's surroundings do to the program, for test_windows_program (run under
// Wine from the Linux side):
//   windows-program-probe console PROGRAM [ARG...]
//     runs PROGRAM in a console of the probe's own, as typed in a Command Prompt (the program
//     inherits no handles), and prints what the console then shows, then the exit code;
//   windows-program-probe noconsole PROGRAM [ARG...]
//     runs PROGRAM from a process without a console, as Explorer does; prints its exit code;
//   windows-program-probe endsession TITLE
//     sends the window TITLE the log-off's WM_QUERYENDSESSION and WM_ENDSESSION, as Windows
//     does, and prints what the window answered.
#include <cstdio>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// Written to the probe's standard output as it was when the probe started, also once the
// probe has a console of its own.
HANDLE output = INVALID_HANDLE_VALUE;

void say(const std::string& text)
{
    DWORD written = 0;
    WriteFile(output, text.data(), DWORD(text.size()), &written, nullptr);
}

std::wstring commandLine(int argc, wchar_t** argv, int first)
{
    std::wstring line;
    for (int i = first; i < argc; ++i) {
        if (!line.empty())
            line += L' ';
        line += L'"';
        line += argv[i];
        line += L'"';
    }
    return line;
}

// Runs the command with no standard handles, as Windows starts a GUI program from a
// console: it has the console only if it attaches itself (Wine would otherwise hand a GUI
// program the console's handles). Its exit code, or -1.
int run(std::wstring line)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return -1;
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}

// The console's text, line by line, trailing blanks cut.
std::string consoleText()
{
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (screen == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(screen, &info))
        return std::string();
    std::string text;
    const SHORT width = info.dwSize.X;
    std::vector<char> row(std::size_t(width) + 1, '\0');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        ReadConsoleOutputCharacterA(screen, row.data(), DWORD(width), COORD{0, y}, &read);
        std::string line(row.data(), read);
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    CloseHandle(screen);
    return text;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"console" && argc > 2) {
        FreeConsole();
        if (!AllocConsole()) {
            say("no console\n");
            return 1;
        }
        const int code = run(commandLine(argc, argv, 2));
        say(consoleText());
        say("exit " + std::to_string(code) + "\n");
        return 0;
    }
    if (mode == L"noconsole" && argc > 2) {
        // Nothing to inherit either: Explorer hands a program no standard handles.
        FreeConsole();
        SetStdHandle(STD_INPUT_HANDLE, nullptr);
        SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
        SetStdHandle(STD_ERROR_HANDLE, nullptr);
        say("exit " + std::to_string(run(commandLine(argc, argv, 2))) + "\n");
        return 0;
    }
    if (mode == L"endsession" && argc == 3) {
        const HWND window = FindWindowW(nullptr, argv[2]);
        if (!window) {
            say("no window\n");
            return 1;
        }
        DWORD_PTR query = 0;
        DWORD_PTR end = 0;
        const LRESULT asked = SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                                  SMTO_NORMAL, 20000, &query);
        say("query " + std::string(asked ? std::to_string(query) : "timeout") + "\n");
        const ULONGLONG before = GetTickCount64();
        const LRESULT told = SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF,
                                                 SMTO_NORMAL, 20000, &end);
        const DWORD error = told ? 0 : GetLastError();
        // The window's answer, or why there was none: a window that is gone by then has
        // done its end (its process ended), one that takes too long has not.
        say(std::string("end ") +
            (told                     ? "answered"
             : error == ERROR_TIMEOUT ? "timeout"
                                      : "unanswered, error " + std::to_string(error)) +
            " after " + std::to_string(GetTickCount64() - before) + " ms\n");
        return 0;
    }
    say("usage: windows-program-probe console|noconsole PROGRAM [ARG...] | endsession TITLE\n");
    return 2;
}
