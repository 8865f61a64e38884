#pragma once

#include "emulator/ProcessAccess.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

// A zeroed byte image. Large images cost nothing until written: calloc hands out fresh pages.
class Bytes
{
public:
    explicit Bytes(std::size_t size)
        : bytes(static_cast<std::uint8_t*>(std::calloc(size, 1))), length(size)
    {}
    std::uint8_t* data() const { return bytes.get(); }
    std::size_t size() const { return length; }
    std::uint8_t& operator[](std::size_t i) { return bytes.get()[i]; }

private:
    struct Free
    {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes;
    std::size_t length;
};

// An in-memory process table for the agent's unit tests: processes with regions and byte
// images, reads that fail on purpose, processes that end. Records what the agent asked for.
class ScriptedProcessAccess final : public ProcessAccess
{
public:
    struct Image
    {
        Address base = 0;
        Bytes bytes;
    };

    struct Process
    {
        std::string name;
        ProcessId id = 0;
        bool openable = true; // false: vanishes between the snapshot and the open
        bool running = true;
        std::vector<Region> regions; // in address order
        std::vector<Image> images;   // readable memory
        // Ended, and its id handed to another program whose memory a read by id reaches: the
        // reads still return bytes, which only the confirmation tells apart.
        bool idReused = false;
    };

    struct ReadCall
    {
        Address address;
        std::size_t size;
    };

    bool elevated = true;
    std::vector<Process> table;
    // Reads that touch [first, first + second) fail.
    std::vector<std::pair<Address, std::uint64_t>> failing;

    std::vector<ReadCall> reads;      // every block, batched or not
    std::vector<std::size_t> batches; // the block count of each batch read
    std::vector<ProcessId> opened;
    int processListings = 0;

    // A process whose only 32 MiB mapped region, at `ramBase`, holds a zeroed RAM image.
    Process& addEmulator(const std::string& name, ProcessId id, Address ramBase);
    Bytes& ram(Process& process);

    std::size_t openCount() const { return handles.size(); }

    bool isElevated() override { return elevated; }
    std::vector<ProcessEntry> processes() override;
    Handle open(ProcessId id) override;
    bool regionAt(Handle process, Address address, Region& region) override;
    bool read(Handle process, Address address, void* destination, std::size_t size) override;
    // Records the batch, then reads its blocks one by one.
    std::size_t readBatch(Handle process, Block* blocks, std::size_t count) override;
    // The same, for reads confirmed afterwards.
    std::size_t readBatchUnconfirmed(Handle process, Block* blocks, std::size_t count) override;
    bool readsConfirmed(Handle process) override;
    bool isRunning(Handle process) override;
    void close(Handle process) override;

private:
    Process* find(Handle handle);
    std::set<Handle> handles;
};

// Big-endian stores into a byte image, as the game keeps its memory.
void putBig(Bytes& bytes, std::size_t position, std::uint64_t value, std::size_t size);
void putBigFloat(Bytes& bytes, std::size_t position, float value);
