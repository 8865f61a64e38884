#pragma once

#include "emulator/ProcessAccess.h"
#include "recording/ReplayScript.h"

// Answers the agent from a recording instead of the operating system: the same processes,
// regions and bytes, in the order the agent asked for them when the recording was made.
class ReplayProcessAccess final : public ProcessAccess
{
public:
    // `script` outlives this access.
    explicit ReplayProcessAccess(ReplayScript& script) : script(script) {}

    bool isElevated() override { return script.elevated(); }
    std::vector<ProcessEntry> processes() override { return script.processes(); }
    std::vector<ProcessEntry> processesNamed(const std::vector<std::string>&) override
    {
        return script.processes(); // the recorded emulator, whatever names this program seeks
    }
    Handle open(ProcessId) override { return script.open(); }
    bool regionAt(Handle, Address, Region& region) override { return script.region(region); }
    bool read(Handle, Address address, void* destination, std::size_t size) override
    {
        return script.read(address, destination, size);
    }
    std::size_t readBatch(Handle, Block* blocks, std::size_t count) override
    {
        return script.batch(blocks, count);
    }
    bool isRunning(Handle) override { return script.running(); }
    void close(Handle) override { script.closed(); }

private:
    ReplayScript& script;
};
