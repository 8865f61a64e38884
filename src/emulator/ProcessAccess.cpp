/*
 * Fallbacks for the calls a platform need not override, built on its own read() and processes(). A
 * platform overrides them only to save work, so callers may rely on the same results either way.
 */
#include "emulator/ProcessAccess.h"

#include <algorithm>

std::size_t ProcessAccess::readBatch(Handle process, Block* blocks, std::size_t count)
{
    std::size_t done = 0;
    for (std::size_t k = 0; k < count; ++k) {
        Block& block = blocks[k];
        block.read = read(process, block.address, block.destination, block.size);
        done += block.read ? 1 : 0;
    }
    return done;
}

std::size_t ProcessAccess::readBatchUnconfirmed(Handle process, Block* blocks, std::size_t count)
{
    return readBatch(process, blocks, count);
}

// The default unconfirmed batch is a plain readBatch(), so there is nothing left to check but that
// a process was opened.
bool ProcessAccess::readsConfirmed(Handle process)
{
    return process != 0;
}

std::vector<ProcessAccess::ProcessEntry>
ProcessAccess::processesNamed(const std::vector<std::string>& names)
{
    std::vector<ProcessEntry> entries = processes();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const ProcessEntry& entry) {
                                     return std::find(names.begin(), names.end(),
                                                      entry.executableName) == names.end();
                                 }),
                  entries.end());
    return entries;
}
