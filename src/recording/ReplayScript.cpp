/*
 * Plays the items of one recorded frame back as answers to the agent's calls. begin() loads a
 * frame, each call consumes the item it expects, and end() checks that none is left over. The
 * first mismatch is kept in `problem` and turns the script off; from then on calls get their
 * fallback answers, in later frames too. Memory blocks are stored as changes, so `history` carries
 * over from frame to frame and the frames must be played in order.
 */
#include "recording/ReplayScript.h"

#include <cstring>

using RecordingFormat::Item;

namespace {

// Serves both sides of a mismatch message, what was asked for and what was found. A byte that is
// no known kind reaches the last return.
const char* itemName(std::uint8_t kind)
{
    switch (Item(kind)) {
    case Item::Elevated:
        return "the rights check";
    case Item::Processes:
        return "the process list";
    case Item::Open:
        return "opening the process";
    case Item::Region:
        return "a memory region";
    case Item::Read:
        return "a memory read";
    case Item::Batch:
        return "a batch of memory reads";
    case Item::Running:
        return "whether the emulator runs";
    case Item::Close:
        return "closing the process";
    case Item::Clock:
        return "the clock";
    case Item::BoxShown:
        return "a message box";
    case Item::BoxClosed:
        return "the box being closed";
    case Item::Name:
        return "a typed name";
    case Item::Reset:
        return "Reset";
    }
    return "an unknown item";
}

} // namespace

void ReplayScript::begin(std::vector<std::uint8_t> items)
{
    // The reader works on this member's bytes, so they are moved in before it is built and must
    // stay unchanged until the next frame.
    bytes = std::move(items);
    in = RecordIn(bytes.data(), bytes.size());
    // Stays off once a problem was found: later frames build on a state the program no longer
    // shares with the recording.
    active = problem.empty();
}

void ReplayScript::end()
{
    // Checked first: a damaged frame would also look like one with items left over. mismatchAt()
    // clears `active`, so only one of the two is reported.
    if (active && in.failed())
        mismatchAt("the recording's frame is damaged");
    // The index is that of the next unread byte, which is an item's kind between two calls: with
    // 10 bytes and 3 left it is 7.
    if (active && !in.atEnd())
        mismatchAt(std::string("the recording holds ") + itemName(bytes[bytes.size() - in.left()]) +
                   " that the program did not ask for");
    active = false;
}

void ReplayScript::mismatchAt(const std::string& text)
{
    // Keeps the first problem, as the ones after it mostly follow from it.
    if (problem.empty())
        problem = text;
    active = false;
}

// False means that the caller must give its fallback answer and read nothing. True means that the
// kind byte is consumed and the reader stands at the item's contents.
bool ReplayScript::expect(Item kind, const char* asked)
{
    if (!active)
        return false;
    if (in.atEnd()) {
        mismatchAt(std::string("the program asked for ") + asked +
                   " where the recording's frame ends");
        return false;
    }
    // Looked at without consuming it, so that a wrong item can be named in the message.
    const std::uint8_t next = bytes[bytes.size() - in.left()];
    if (next != std::uint8_t(kind)) {
        mismatchAt(std::string("the program asked for ") + asked + " where the recording holds " +
                   itemName(next));
        return false;
    }
    in.byte();
    return true;
}

bool ReplayScript::elevated()
{
    if (!expect(Item::Elevated, itemName(std::uint8_t(Item::Elevated))))
        return true; // no emulator to read, but nothing to end the program over either
    const bool result = in.byte() != 0;
    // A flag that could not be read counts as elevated; end() then reports the damage.
    return result || in.failed();
}

std::vector<ProcessAccess::ProcessEntry> ReplayScript::processes()
{
    std::vector<ProcessAccess::ProcessEntry> entries;
    if (!expect(Item::Processes, itemName(std::uint8_t(Item::Processes))))
        return entries;
    // The limit keeps a damaged count from growing the list without bound.
    const std::size_t count = std::size_t(in.numberUpTo(RecordingFormat::MaxProcesses));
    for (std::size_t k = 0; k < count && !in.failed(); ++k) {
        ProcessAccess::ProcessEntry entry;
        entry.id = ProcessAccess::ProcessId(in.numberUpTo(UINT32_MAX));
        entry.executableName = in.text(RecordingFormat::MaxTextBytes);
        entries.push_back(std::move(entry));
    }
    if (in.failed()) {
        mismatchAt("the recording's process list is damaged");
        // The entries read before the damage are dropped, so the agent gets no partial list.
        entries.clear();
    }
    return entries;
}

ProcessAccess::Handle ReplayScript::open()
{
    if (!expect(Item::Open, itemName(std::uint8_t(Item::Open))))
        return 0;
    // The recorded handle is handed out as a mere number: the replay's process access ignores the
    // handle in later calls.
    return ProcessAccess::Handle(in.number());
}

bool ReplayScript::region(ProcessAccess::Region& region)
{
    if (!expect(Item::Region, itemName(std::uint8_t(Item::Region))))
        return false;
    // A zero flag stands for a region that was not found; no fields follow, and `region` is left
    // as it was.
    if (in.byte() == 0)
        return false;
    region.base = in.number();
    region.size = in.number();
    const std::uint8_t type = in.byte();
    // A type byte beyond the last known value becomes Other, so that the cast yields a type the
    // enum has.
    region.type = type <= std::uint8_t(ProcessAccess::RegionType::Other)
                      ? ProcessAccess::RegionType(type)
                      : ProcessAccess::RegionType::Other;
    return !in.failed();
}

bool ReplayScript::read(ProcessAccess::Address address, void* destination, std::size_t size)
{
    if (!expect(Item::Read, itemName(std::uint8_t(Item::Read))))
        return false;
    // Address, size and flag are there for a failed read as well, so a read that failed when
    // recorded must also ask for the same place.
    const std::uint64_t recordedAddress = in.number();
    const std::uint64_t recordedSize = in.number();
    const bool done = in.byte() != 0;
    // Compared before decoding, which fills the caller's buffer and works against the earlier
    // bytes of this address.
    if (recordedAddress != address || recordedSize != size) {
        mismatchAt("the program read another place than the recording holds");
        return false;
    }
    // A failed read has no bytes in the recording, so the reader already stands at the next item.
    if (!done)
        return false;
    if (!history.decode(address, static_cast<std::uint8_t*>(destination), size, in)) {
        mismatchAt("the recording's memory read is damaged");
        return false;
    }
    return true;
}

std::size_t ReplayScript::batch(ProcessAccess::Block* blocks, std::size_t count)
{
    // Cleared before the first return, so that a batch that does not match leaves no mark from an
    // earlier use of the blocks.
    for (std::size_t k = 0; k < count; ++k)
        blocks[k].read = false;
    if (!expect(Item::Batch, itemName(std::uint8_t(Item::Batch))))
        return 0;
    const std::uint64_t recorded = in.numberUpTo(RecordingFormat::MaxBatchBlocks);
    if (recorded != count) {
        mismatchAt("the program read another batch than the recording holds");
        return 0;
    }
    std::size_t done = 0;
    // Blocks are checked and decoded one by one in recorded order, the order in which their
    // changes were written. One that failed when recorded keeps its destination untouched and is
    // not counted: three blocks with one failed give 2.
    for (std::size_t k = 0; k < count; ++k) {
        ProcessAccess::Block& block = blocks[k];
        const std::uint64_t address = in.number();
        const std::uint64_t size = in.number();
        const bool read = in.byte() != 0;
        if (in.failed() || address != block.address || size != block.size) {
            mismatchAt("the program read another place than the recording holds");
            return 0;
        }
        if (read) {
            if (!history.decode(address, static_cast<std::uint8_t*>(block.destination), block.size,
                                in)) {
                mismatchAt("the recording's memory read is damaged");
                return 0;
            }
            block.read = true;
            ++done;
        }
    }
    return done;
}

bool ReplayScript::running()
{
    // Without a matching item the answer is that the emulator no longer runs.
    if (!expect(Item::Running, itemName(std::uint8_t(Item::Running))))
        return false;
    return in.byte() != 0;
}

void ReplayScript::closed()
{
    // The number is read and dropped, only to bring the reader to the next item.
    if (expect(Item::Close, itemName(std::uint8_t(Item::Close))))
        in.number();
}

std::chrono::steady_clock::time_point
ReplayScript::clock(std::chrono::steady_clock::time_point fallback)
{
    if (!expect(Item::Clock, itemName(std::uint8_t(Item::Clock))))
        return fallback;
    // The number is taken as a count of steady_clock's own ticks, with no conversion of units.
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(in.signedNumber()));
}

bool ReplayScript::box(const char* text, const char* earlierText)
{
    if (!expect(Item::BoxShown, itemName(std::uint8_t(Item::BoxShown))))
        return false;
    const std::string shown = in.text(RecordingFormat::MaxTextBytes);
    // `earlierText` may be null; then only `text` itself matches.
    if (shown != text && (!earlierText || shown != earlierText)) {
        mismatchAt("the program showed another message than the recording holds");
        return false;
    }
    // Plays what the user did until the box closes: Name 2 "Ann", Reset, BoxClosed calls
    // `userAction` twice and returns true. The agent's call returns only after that, as it did
    // with the real box.
    while (active && !in.failed()) {
        if (in.atEnd()) {
            mismatchAt("the recording's message box is never closed");
            return false;
        }
        const Item kind = Item(in.byte());
        if (kind == Item::BoxClosed)
            return true;
        if (kind == Item::Name) {
            const int player = in.byte();
            const std::string name = in.text(RecordingFormat::MaxTextBytes);
            // Checked before the callback, so that it gets only players 1 to 4 and a name read
            // whole.
            if (in.failed() || player < 1 || player > 4) {
                mismatchAt("the recording's typed name is damaged");
                return false;
            }
            // Without a callback the item is still consumed and the box goes on.
            if (userAction)
                userAction(kind, player, name);
        } else if (kind == Item::Reset) {
            if (userAction)
                userAction(kind, 0, std::string());
        } else {
            // While the box is open only names, Resets and its closing can follow; any other item
            // is a mismatch.
            mismatchAt("the recording holds " + std::string(itemName(std::uint8_t(kind))) +
                       " while the message box is open");
            return false;
        }
    }
    return false;
}
