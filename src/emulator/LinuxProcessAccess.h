#pragma once

#include "emulator/ProcessAccess.h"

// The process services of Linux. A process is held as a pidfd, so that a reused process id
// can never be taken for the process that was opened; its memory is read with
// process_vm_readv and its regions come from /proc/PID/maps.
class LinuxProcessAccess final : public ProcessAccess
{
public:
    // Effective user root, or CAP_SYS_PTRACE in the effective capability set.
    bool isElevated() override;
    // Names are the file names of /proc/PID/exe; `comm` (cut at 15 characters) only when exe
    // cannot be read. Processes that have ended but are not yet reaped are left out.
    std::vector<ProcessEntry> processes() override;
    // The same scan, reading `comm` only where exe cannot be read, and the state (to leave
    // out a process that has ended) only where `comm` gives a wanted name.
    std::vector<ProcessEntry> processesNamed(const std::vector<std::string>& names) override;
    // 0 also for a process that has ended, or whose id now names another program.
    Handle open(ProcessId id) override;
    // Shared mappings of a file at file offset 0 are Mapped, anonymous memory is Private,
    // private mappings of files (executables, libraries) are Image, the rest Other.
    bool regionAt(Handle process, Address address, Region& region) override;
    bool read(Handle process, Address address, void* destination, std::size_t size) override;
    // One process_vm_readv for the whole batch (one iovec per block). It stops at the first
    // block it cannot read: the blocks from there on are then read one by one.
    std::size_t readBatch(Handle process, Block* blocks, std::size_t count) override;
    // Running until the pidfd turns readable, which it does once the process has ended; a
    // poll that fails (or is interrupted) does not count as the end.
    bool isRunning(Handle process) override;
    void close(Handle process) override;

private:
    // Every process, or only those whose name is in `names`.
    std::vector<ProcessEntry> scan(const std::vector<std::string>* names);

    // The last snapshot's names, to tell at open whether the id still names the same program.
    std::vector<ProcessEntry> snapshot;
    // /proc/PID/maps of one process, read when a walk starts at address 0.
    Handle regionsOf = 0;
    std::vector<Region> regions;
};
