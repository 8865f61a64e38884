/*
 * Runs a program as a child process with its standard input and output on two pipes, so that the
 * caller can talk to it line by line. start() makes the pipes and the process; writeLine() and
 * readLine() then use the parent's ends, and bytes read beyond a line wait in pending_ for the
 * next call. The destructor ends a child still running before it closes the handles, since kill()
 * needs the process handle.
 */
#include "ChildProcess.h"

#include <chrono>
#include <thread>
#include <vector>

ChildProcess::~ChildProcess()
{
    kill();
    closeHandles();
}

bool ChildProcess::start(const std::wstring& program, const std::wstring& arguments)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    if (!CreatePipe(&childInput, &input_, &inherit, 0))
        return false;
    if (!CreatePipe(&output_, &childOutput, &inherit, 0)) {
        CloseHandle(childInput);
        return false;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);

    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    // CreateProcessW may write into its command line, so it gets a mutable, null-terminated copy.
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');
    const BOOL ok = CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, TRUE, 0,
                                   nullptr, nullptr, &startup, &info_);
    // While the parent held the write end of the output, the pipe would stay open after the
    // child's exit and readLine() would wait out its timeout.
    CloseHandle(childInput);
    CloseHandle(childOutput);
    if (!ok)
        info_ = PROCESS_INFORMATION{};
    return ok;
}

bool ChildProcess::writeLine(const std::string& line)
{
    const std::string data = line + "\n";
    DWORD written = 0;
    return input_ && WriteFile(input_, data.data(), DWORD(data.size()), &written, nullptr) &&
           written == data.size();
}

// With "ab\r\ncd" pending, returns "ab" and keeps "cd". On a timeout, an unfinished line stays in
// pending_.
bool ChildProcess::readLine(std::string& line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            pending_.erase(0, end + 1);
            return true;
        }
        // Peeking first keeps ReadFile from blocking on an empty pipe beyond the deadline.
        DWORD available = 0;
        if (!output_ || !PeekNamedPipe(output_, nullptr, 0, nullptr, &available, nullptr))
            return false; // the child has closed its output
        if (available > 0) {
            char chunk[4096];
            DWORD got = 0;
            if (!ReadFile(output_, chunk, available < sizeof(chunk) ? available : sizeof(chunk),
                          &got, nullptr))
                return false;
            pending_.append(chunk, got);
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool ChildProcess::waitForExit(int timeoutMs)
{
    return info_.hProcess && WaitForSingleObject(info_.hProcess, DWORD(timeoutMs)) == WAIT_OBJECT_0;
}

// Call it after waitForExit() succeeds: a running child gives STILL_ACTIVE.
DWORD ChildProcess::exitCode() const
{
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

void ChildProcess::kill()
{
    if (info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info_.hProcess, 1);
        // TerminateProcess only starts the ending, so wait for it.
        WaitForSingleObject(info_.hProcess, 30000);
    }
}

void ChildProcess::closeHandles()
{
    for (HANDLE* h : {&input_, &output_, &info_.hProcess, &info_.hThread}) {
        if (*h)
            CloseHandle(*h);
        *h = nullptr;
    }
}

std::wstring executableFolder()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    const auto slash = folder.find_last_of(L"\\/");
    // "C:\build\test.exe" gives "C:\build", without the last separator.
    return slash == std::wstring::npos ? L"." : folder.substr(0, slash);
}
