#pragma once

#include "emulator/ProcessAccess.h"
#include "recording/CallLog.h"

#include <memory>

// Passes every call to the real process access and writes its answer into the frame being
// recorded, so that the agent runs as it always does.
class RecordingProcessAccess final : public ProcessAccess
{
public:
    // `log` outlives this access.
    RecordingProcessAccess(std::unique_ptr<ProcessAccess> inner, CallLog& log);

    bool isElevated() override;
    std::vector<ProcessEntry> processes() override;
    std::vector<ProcessEntry> processesNamed(const std::vector<std::string>& names) override;
    Handle open(ProcessId id) override;
    bool regionAt(Handle process, Address address, Region& region) override;
    bool read(Handle process, Address address, void* destination, std::size_t size) override;
    std::size_t readBatch(Handle process, Block* blocks, std::size_t count) override;
    bool isRunning(Handle process) override;
    void close(Handle process) override;

private:
    std::unique_ptr<ProcessAccess> inner;
    CallLog& log;
};
