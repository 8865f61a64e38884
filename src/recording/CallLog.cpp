/*
 * Writes each call to `out` as its item kind followed by its fields in a fixed order. Flags and
 * counts come before the data they govern, so that a reader knows what follows; changing the order
 * changes the format.
 */
#include "recording/CallLog.h"

using RecordingFormat::Item;

void CallLog::elevated(bool result)
{
    item(Item::Elevated);
    out.byte(result ? 1 : 0);
}

void CallLog::processes(const std::vector<ProcessAccess::ProcessEntry>& entries)
{
    item(Item::Processes);
    out.number(entries.size());
    for (const auto& entry : entries) {
        out.number(entry.id);
        out.text(entry.executableName.substr(0, RecordingFormat::MaxTextBytes));
    }
}

void CallLog::opened(ProcessAccess::Handle handle)
{
    item(Item::Open);
    out.number(handle);
}

void CallLog::region(bool found, const ProcessAccess::Region& region)
{
    item(Item::Region);
    out.byte(found ? 1 : 0);
    // A region that was not found ends after its 0 byte, and `region` is not looked at.
    if (found) {
        out.number(region.base);
        out.number(region.size);
        out.byte(std::uint8_t(region.type));
    }
}

void CallLog::read(ProcessAccess::Address address, const void* bytes, std::size_t size, bool done)
{
    item(Item::Read);
    out.number(address);
    out.number(size);
    out.byte(done ? 1 : 0);
    // A failed read still records its address and size, but `bytes` is not touched.
    if (done)
        out.raw(bytes, size);
}

// Call this after the reads, while each destination still holds its bytes. Each block has its own
// flag: two 4-byte blocks of which the second failed give 2, address, 4, 1, four bytes, address,
// 4, 0.
void CallLog::batch(const ProcessAccess::Block* blocks, std::size_t count)
{
    item(Item::Batch);
    out.number(count);
    for (std::size_t k = 0; k < count; ++k) {
        const ProcessAccess::Block& block = blocks[k];
        out.number(block.address);
        out.number(block.size);
        out.byte(block.read ? 1 : 0);
        if (block.read)
            out.raw(block.destination, block.size);
    }
}

void CallLog::running(bool result)
{
    item(Item::Running);
    out.byte(result ? 1 : 0);
}

void CallLog::closed(ProcessAccess::Handle handle)
{
    item(Item::Close);
    out.number(handle);
}

void CallLog::clock(std::chrono::steady_clock::time_point time)
{
    item(Item::Clock);
    // The count is in the clock's own ticks, and signed because a time point can lie before the
    // epoch.
    out.signedNumber(std::int64_t(time.time_since_epoch().count()));
}

void CallLog::boxShown(const char* text)
{
    item(Item::BoxShown);
    // `text` must not be null, since a std::string is built from it before the cut.
    out.text(std::string(text).substr(0, RecordingFormat::MaxTextBytes));
}

void CallLog::boxClosed()
{
    item(Item::BoxClosed);
}

void CallLog::name(int player, const std::string& text)
{
    item(Item::Name);
    out.byte(std::uint8_t(player));
    out.text(text.substr(0, RecordingFormat::MaxTextBytes));
}

void CallLog::reset()
{
    item(Item::Reset);
}
