#pragma once

#include "emulator/ProcessAccess.h"

#include <dirent.h>
#include <string>

// The process services of Linux. A process is held as a pidfd, so that a reused process id
// can never be taken for the process that was opened; its memory is read with
// process_vm_readv and its regions come from /proc/PID/maps.
//
// A scan remembers what it read of each process, so that the search for the emulator, made
// once a second, costs little more than the listing of /proc on a machine with hundreds of
// processes: a process is read when it first shows, at every scan while it is young (a
// launcher that execs soon after it started), then once every RereadCycle scans, the
// processes spread over the cycle by their ids. One whose executable cannot exist (a kernel
// thread, or one that has ended) is not read again while it stays listed; one that bears a
// wanted name is read again at every scan. A process that execs into the emulator is thus
// found within RereadCycle scans. While no process has been made since the last listing
// (the newest process id is the same), a scan walks the processes that listing found rather
// than listing the folder again.
class LinuxProcessAccess final : public ProcessAccess
{
public:
    // The scans during which a newly listed process is read at every scan.
    static constexpr unsigned YoungScans = 4;
    // After those, a process is read at one scan in this many.
    static constexpr unsigned RereadCycle = 16;

    // `procFolder` is where the proc file system is mounted.
    explicit LinuxProcessAccess(std::string procFolder = "/proc");
    ~LinuxProcessAccess() override;
    LinuxProcessAccess(const LinuxProcessAccess&) = delete;
    LinuxProcessAccess& operator=(const LinuxProcessAccess&) = delete;

    // Effective user root, or CAP_SYS_PTRACE in the effective capability set.
    bool isElevated() override;
    // Names are the file names of /proc/PID/exe; `comm` (cut at 15 characters) only when exe
    // cannot be read. Processes that have ended but are not yet reaped are left out. Every
    // process is read.
    std::vector<ProcessEntry> processes() override;
    // The same scan, reading `comm` only where exe cannot be read, and the state (to leave
    // out a process that has ended) only where `comm` gives a wanted name. Processes are read
    // as the schedule above says.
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
    // The same system calls without asking the pidfd after each: readsConfirmed() asks it.
    std::size_t readBatchUnconfirmed(Handle process, Block* blocks, std::size_t count) override;
    // The pidfd is not readable: the process read from had not ended by the last read, so
    // its id still named it.
    bool readsConfirmed(Handle process) override;
    // Running until the pidfd turns readable, which it does once the process has ended; a
    // poll that fails (or is interrupted) does not count as the end.
    bool isRunning(Handle process) override;
    void close(Handle process) override;

private:
    // What the last scans found of one process.
    struct Known
    {
        enum class Kind : unsigned char
        {
            Executable,   // `name` is its executable's file name
            Comm,         // its executable could not be read: `name` is its comm
            NoExecutable, // a kernel thread, or a process that has ended
        };
        ProcessId id = 0;
        Kind kind = Kind::NoExecutable;
        unsigned firstScan = 0;
        std::string name;
    };

    // Every process, or only those whose name is in `names`.
    std::vector<ProcessEntry> scan(const std::vector<std::string>* names);
    // readBatch(), with the pidfd asked after each system call when `confirmEach`.
    std::size_t gather(Handle process, Block* blocks, std::size_t count, bool confirmEach);
    // What a scan does with one listed process: read it when due, and add it to `result`
    // when it bears a wanted name.
    void visit(int at, const char* pid, Known& process, bool isNew,
               const std::vector<std::string>* names, std::vector<ProcessEntry>& result);
    // Reads what the process now is, into `known`.
    void readProcess(int at, const char* pid, Known& known);
    // The last scan's entry for `id`, moved into this scan's list; null for a new process.
    Known* carryOver(ProcessId id);

    std::string procFolder;
    DIR* proc = nullptr; // kept open: each scan rewinds it
    unsigned scans = 0;
    // Whether the folder's processes are those whose newest id loadavg tells, and that id at
    // the last listing (-1: none to trust).
    bool countsOurProcesses = false;
    long listedNewest = -1;
    // The last scan's processes, sorted by id, and this scan's as it goes.
    std::vector<Known> known;
    std::vector<Known> listed;

    // The last snapshot's names, to tell at open whether the id still names the same program.
    std::vector<ProcessEntry> snapshot;
    // /proc/PID/maps of one process, read when a walk starts at address 0.
    Handle regionsOf = 0;
    std::vector<Region> regions;
};
