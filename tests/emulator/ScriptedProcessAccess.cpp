/*
 * Plays the part of the system's process memory for tests, answering from a table of scripted
 * processes. A handle from open leads back to its table entry through find, and region queries,
 * reads and running checks all go through that lookup. Listings, opens, reads and batches are
 * recorded along the way, so a test can check what was asked as well as what came back.
 */
#include "tests/emulator/ScriptedProcessAccess.h"

#include <cstring>

ScriptedProcessAccess::Process& ScriptedProcessAccess::addEmulator(const std::string& name,
                                                                   ProcessId id, Address ramBase)
{
    Process process;
    process.name = name;
    process.id = id;
    process.regions.push_back({ramBase, 0x2000000, RegionType::Mapped});
    // Regions answer regionAt and images answer read, independently of each other, so both need
    // the same base and size for the RAM to be found and then read.
    process.images.push_back({ramBase, Bytes(0x2000000)});
    table.push_back(std::move(process));
    return table.back();
}

Bytes& ScriptedProcessAccess::ram(Process& process)
{
    // The RAM is recognized by its size alone. Without such an image the first one is used, so the
    // process must have at least one.
    for (auto& image : process.images)
        if (image.bytes.size() == 0x2000000)
            return image.bytes;
    return process.images.front().bytes;
}

std::vector<ProcessAccess::ProcessEntry> ScriptedProcessAccess::processes()
{
    ++processListings;
    std::vector<ProcessEntry> entries;
    for (const auto& process : table)
        entries.push_back({process.name, process.id});
    return entries;
}

ProcessAccess::Handle ScriptedProcessAccess::open(ProcessId id)
{
    // Recorded before the lookup, so failed attempts count too.
    opened.push_back(id);
    for (const auto& process : table) {
        if (process.id == id && process.openable) {
            // The handle is the process id itself. Opening one process twice gives the same
            // handle, and a single close ends both.
            const Handle handle = id;
            handles.insert(handle);
            return handle;
        }
    }
    return 0;
}

ScriptedProcessAccess::Process* ScriptedProcessAccess::find(Handle handle)
{
    if (handles.count(handle) == 0)
        return nullptr;
    for (auto& process : table)
        if (process.id == handle)
            return &process;
    return nullptr;
}

bool ScriptedProcessAccess::regionAt(Handle handle, Address address, Region& region)
{
    Process* process = find(handle);
    if (!process)
        return false;
    for (const auto& candidate : process->regions) {
        // Takes the first region in list order that ends above the address, even if it starts
        // later: 0x500 finds a region at 0x1000, which lets a caller step over gaps. The list must
        // ascend for this to be the nearest.
        if (candidate.base + candidate.size > address || candidate.size == 0) {
            region = candidate;
            return true;
        }
    }
    return false;
}

bool ScriptedProcessAccess::read(Handle handle, Address address, void* destination,
                                 std::size_t size)
{
    reads.push_back({address, size});
    Process* process = find(handle);
    // With idReused set, a process that no longer runs still gives bytes, while readsConfirmed
    // denies them.
    if (!process || (!process->running && !process->idReused))
        return false;
    // Any overlap fails the whole read. A failing range of 0x10 bytes at 0x100 stops a read at
    // 0x10F but not one at 0x110.
    for (const auto& range : failing)
        if (address < range.first + range.second && range.first < address + size)
            return false;
    for (const auto& image : process->images) {
        // Comparing with the bytes left avoids a sum that could wrap. At offset 0xF8 of a
        // 0x100-byte image, 8 bytes fit and 9 do not.
        if (address >= image.base && address - image.base <= image.bytes.size() &&
            size <= image.bytes.size() - (address - image.base)) {
            std::memcpy(destination, image.bytes.data() + (address - image.base), size);
            return true;
        }
    }
    return false;
}

std::size_t ScriptedProcessAccess::readBatch(Handle process, Block* blocks, std::size_t count)
{
    batches.push_back(count);
    return ProcessAccess::readBatch(process, blocks, count);
}

std::size_t ScriptedProcessAccess::readBatchUnconfirmed(Handle process, Block* blocks,
                                                        std::size_t count)
{
    batches.push_back(count);
    // Calls the base class directly, as this class's own readBatch would record the batch a second
    // time.
    return ProcessAccess::readBatch(process, blocks, count);
}

bool ScriptedProcessAccess::readsConfirmed(Handle handle)
{
    Process* process = find(handle);
    return process && process->running;
}

bool ScriptedProcessAccess::isRunning(Handle handle)
{
    Process* process = find(handle);
    return process && process->running;
}

void ScriptedProcessAccess::close(Handle handle)
{
    handles.erase(handle);
}

void putBig(Bytes& bytes, std::size_t position, std::uint64_t value, std::size_t size)
{
    // Writes the most significant byte first: 0x1234 in 2 bytes is shifted by 8, then 0, giving 12
    // 34. The size may be at most 8, and the caller must leave room, as nothing is checked.
    for (std::size_t i = 0; i < size; ++i)
        bytes[position + i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
}

void putBigFloat(Bytes& bytes, std::size_t position, float value)
{
    std::uint32_t bits;
    // Copies the float's bit pattern instead of converting its value, so 1.0 is stored as 3F 80 00
    // 00.
    std::memcpy(&bits, &value, sizeof bits);
    putBig(bytes, position, bits, 4);
}
