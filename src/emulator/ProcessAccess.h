#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Everything the emulator agent asks of the operating system's process services.
// One implementation per platform, plus a scripted one for tests.
class ProcessAccess
{
public:
    using ProcessId = std::uint32_t;
    using Address = std::uint64_t;

    struct ProcessEntry
    {
        std::string executableName; // file name only, as the platform reports it (UTF-8)
        ProcessId id = 0;
    };

    enum class RegionType
    {
        Mapped,  // a mapped view of a file or section (where the emulated RAM lives)
        Private, // anonymous memory
        Image,   // executables and libraries
        Other,
    };

    struct Region
    {
        Address base = 0;
        std::uint64_t size = 0;
        RegionType type = RegionType::Other;
    };

    // An opened process; 0 means none.
    using Handle = std::uintptr_t;

    // One block of a batch read: `size` bytes at `address` into `destination`.
    struct Block
    {
        Address address = 0;
        void* destination = nullptr;
        std::size_t size = 0;
        bool read = false; // set by readBatch: every byte arrived
    };

    virtual ~ProcessAccess() = default;

    // Whether this process runs with the rights to read another process's memory.
    virtual bool isElevated() = 0;

    // Running processes in the platform's snapshot order.
    virtual std::vector<ProcessEntry> processes() = 0;
    // Those of them whose executable name is one of `names`, in the same order. By default
    // taken from processes(); a platform may skip what cannot match.
    virtual std::vector<ProcessEntry> processesNamed(const std::vector<std::string>& names);

    // Opens a process for query and memory read; 0 on failure.
    virtual Handle open(ProcessId id) = 0;

    // The region at or after `address`; false at the end of the address space or on failure.
    virtual bool regionAt(Handle process, Address address, Region& region) = 0;

    // Reads exactly `size` bytes; false unless every byte arrived.
    virtual bool read(Handle process, Address address, void* destination, std::size_t size) = 0;

    // Reads every block as read() would and sets its `read`; returns how many were read. A
    // block that fails leaves the others unharmed. By default one read() per block; a
    // platform may gather them into fewer system calls.
    virtual std::size_t readBatch(Handle process, Block* blocks, std::size_t count);

    // As readBatch(), but the blocks' bytes count as the opened process's only once
    // readsConfirmed(), asked after the last of them, says so: a platform that must ask
    // whether its process still runs (an id that may by then name another) asks once for all
    // of a tick's reads. By default readBatch(), whose bytes need no confirming.
    virtual std::size_t readBatchUnconfirmed(Handle process, Block* blocks, std::size_t count);
    // Whether every block read so far surely came from the opened process. False also when
    // that cannot be told; then nothing read since the last confirmation counts.
    virtual bool readsConfirmed(Handle process);

    // False once the process has ended. A check that fails counts as the end on Windows (no
    // exit code to be had) but not on Linux, where only a readable pidfd means the end.
    virtual bool isRunning(Handle process) = 0;

    virtual void close(Handle process) = 0;
};
