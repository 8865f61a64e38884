#pragma once

#include "emulator/ProcessAccess.h"

// The Win32 process and memory services: token elevation, the process snapshot,
// OpenProcess/VirtualQueryEx/ReadProcessMemory, the exit code and CloseHandle.
class WindowsProcessAccess : public ProcessAccess
{
public:
    bool isElevated() override;
    std::vector<ProcessEntry> processes() override;
    Handle open(ProcessId id) override;
    bool regionAt(Handle process, Address address, Region& region) override;
    bool read(Handle process, Address address, void* destination, std::size_t size) override;
    bool isRunning(Handle process) override;
    void close(Handle process) override;
};
