// Stand-in emulators on Windows (and under Wine): Dolphin.exe from the folder of the test
// executable, with its standard input and output on pipes.
#include "tests/emulator/StandInProcess.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <windows.h>

struct StandInProcess::Platform
{
    PROCESS_INFORMATION process{};
    HANDLE input = nullptr;  // our end of the stand-in's standard input
    HANDLE output = nullptr; // our end of its standard output
    std::string pending;
};

namespace {

std::wstring widen(const std::string& text)
{
    std::wstring wide(text.size(), L'\0');
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], int(wide.size()));
    wide.resize(n > 0 ? std::size_t(n) : 0);
    return wide;
}

// Every executable of a build lands in the same folder (per configuration with Visual Studio).
std::wstring standInPath()
{
    wchar_t path[MAX_PATH];
    std::wstring folder(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + L"Dolphin.exe";
}

// Quotes an argument so that the stand-in's command line splitting gives it back whole.
std::wstring quoted(const std::wstring& argument)
{
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(2 * backslashes, L'\\');
    return text + L"\"";
}

std::string lastError(const char* what)
{
    return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

} // namespace

// Windows stand-ins keep the emulator's real name, which the agent looks for by default;
// tests that start them take a lock instead, since they would see one another's.
std::string StandInProcess::useOwnName()
{
    _putenv_s("RINGSIDE_EMULATOR_NAMES", "");
    return "Dolphin.exe";
}

StandInProcess::StandInProcess() : platform(std::make_unique<Platform>()) {}

StandInProcess::~StandInProcess()
{
    Platform& p = *platform;
    if (p.process.hProcess && WaitForSingleObject(p.process.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(p.process.hProcess, 1);
        WaitForSingleObject(p.process.hProcess, 20000);
    }
    for (HANDLE handle : {p.input, p.output, p.process.hProcess, p.process.hThread})
        if (handle)
            CloseHandle(handle);
}

bool StandInProcess::start(const std::vector<std::string>& arguments, std::string& error)
{
    Platform& p = *platform;
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!CreatePipe(&childInput, &p.input, &inherited, 0) ||
        !CreatePipe(&p.output, &childOutput, &inherited, 0)) {
        error = lastError("CreatePipe");
        if (childInput)
            CloseHandle(childInput);
        return false;
    }
    // Only the stand-in's ends are inherited.
    SetHandleInformation(p.input, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(p.output, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    const std::wstring program = standInPath();
    std::wstring commandLine = quoted(program) + L" --lockstep";
    for (const auto& argument : arguments)
        commandLine += L" " + quoted(widen(argument));
    const BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &p.process);
    const std::string startError = lastError("CreateProcess");
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!started) {
        p.process = PROCESS_INFORMATION{};
        error = startError;
        return false;
    }

    const std::string ready = command("");
    if (ready != "ready") {
        error = "the stand-in did not report ready: " + ready;
        return false;
    }
    return true;
}

std::string StandInProcess::command(const std::string& line, int timeoutMs)
{
    Platform& p = *platform;
    if (!line.empty()) {
        const std::string text = line + "\n";
        DWORD written = 0;
        if (!WriteFile(p.input, text.data(), DWORD(text.size()), &written, nullptr) ||
            written != text.size())
            return {};
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto end = p.pending.find('\n');
        if (end != std::string::npos) {
            std::string answer = p.pending.substr(0, end);
            p.pending.erase(0, end + 1);
            if (!answer.empty() && answer.back() == '\r') // text mode on the stand-in's side
                answer.pop_back();
            return answer;
        }
        DWORD available = 0;
        if (!PeekNamedPipe(p.output, nullptr, 0, nullptr, &available, nullptr))
            return {}; // the stand-in has ended
        if (available > 0) {
            char chunk[256];
            DWORD got = 0;
            if (!ReadFile(p.output, chunk, available < sizeof chunk ? available : sizeof chunk,
                          &got, nullptr))
                return {};
            p.pending.append(chunk, got);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int StandInProcess::wait(int timeoutMs)
{
    HANDLE process = platform->process.hProcess;
    DWORD code = 0;
    if (!process || WaitForSingleObject(process, DWORD(timeoutMs)) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code))
        return -1;
    return int(code);
}

std::uint32_t StandInProcess::id() const
{
    return platform->process.dwProcessId;
}
