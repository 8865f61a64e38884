#pragma once

#include <string>
#include <windows.h>

// A child process with its standard input and output on pipes, for driving the stand-in
// emulator line by line from the Windows tests.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with the command line arguments (already quoted where needed).
    bool start(const std::wstring& program, const std::wstring& arguments);

    bool writeLine(const std::string& line);

    // The next line of standard output without its line end; false on timeout or end of output.
    bool readLine(std::string& line, int timeoutMs = 30000);

    bool waitForExit(int timeoutMs = 30000);
    DWORD exitCode() const;
    void kill();

    DWORD id() const { return info_.dwProcessId; }
    HANDLE handle() const { return info_.hProcess; }

private:
    void closeHandles();

    PROCESS_INFORMATION info_{};
    HANDLE input_ = nullptr;  // our end of the child's standard input
    HANDLE output_ = nullptr; // our end of the child's standard output
    std::string pending_;
};

// The folder of this test executable, where the stand-in emulator is built too.
std::wstring executableFolder();
