/*
 * Walks a frame's items once, copying everything but the bytes of memory blocks as it stands and
 * passing those through the block history. The reader serves to find where each item ends; the
 * copy is taken from the input between two of its positions. The history lasts from frame to
 * frame, so frames must come in the order they are written, and forgetBlocks() must come between
 * files.
 */
#include "recording/RecordingTranscoder.h"

#include "recording/RecordingFormat.h"

using RecordingFormat::Item;

bool RecordingTranscoder::transcode(const std::uint8_t* items, std::size_t size, RecordOut& out)
{
    RecordIn in(items, size);
    // Copies what `in` read since `from` as it stands.
    const auto copySince = [&](std::size_t from) {
        // The reader's position is the size less what is left: with 100 bytes and 60 left, it
        // stands at 40.
        const std::size_t to = size - in.left();
        out.raw(items + from, to - from);
    };
    // The size and the flag are copied even for a block that could not be read; such a block has
    // no bytes after them and leaves the history as it was.
    const auto block = [&](std::uint64_t address) {
        const std::size_t from = size - in.left();
        const std::uint64_t blockSize = in.number();
        const bool read = in.byte() != 0;
        copySince(from);
        if (!read)
            return;
        const std::uint8_t* bytes = in.raw(std::size_t(blockSize));
        if (bytes)
            history.encode(address, bytes, std::size_t(blockSize), out);
    };
    while (!in.atEnd() && !in.failed()) {
        // Taken before the kind byte, so that the copy includes it.
        const std::size_t start = size - in.left();
        const Item kind = Item(in.byte());
        switch (kind) {
        case Item::Elevated:
        case Item::Running:
            in.byte();
            break;
        case Item::Processes: {
            const std::uint64_t count = in.number();
            for (std::uint64_t k = 0; k < count && !in.failed(); ++k) {
                in.number();
                in.text(RecordingFormat::MaxTextBytes);
            }
            break;
        }
        case Item::Open:
        case Item::Close:
        case Item::Clock:
            in.number();
            break;
        case Item::Region:
            // A zero flag means that no region was found, and nothing follows it.
            if (in.byte() != 0) {
                in.number();
                in.number();
                in.byte();
            }
            break;
        case Item::BoxShown:
            in.text(RecordingFormat::MaxTextBytes);
            break;
        case Item::BoxClosed:
        case Item::Reset:
            break;
        case Item::Name:
            in.byte();
            in.text(RecordingFormat::MaxTextBytes);
            break;
        case Item::Read: {
            const std::uint64_t address = in.number();
            copySince(start);
            block(address);
            // Skips the copy below the switch, which would add the whole bytes again.
            continue;
        }
        case Item::Batch: {
            const std::uint64_t count = in.number();
            copySince(start);
            // The blocks of a batch have no kind byte; each starts with its address. The loop also
            // stops on a failed reader, whatever the count says.
            for (std::uint64_t k = 0; k < count && !in.failed(); ++k) {
                const std::size_t from = size - in.left();
                const std::uint64_t address = in.number();
                copySince(from);
                block(address);
            }
            continue;
        }
        default:
            // Items carry no length, so an unknown kind cannot be stepped over. What was appended
            // before it stays in `out`.
            return false;
        }
        copySince(start);
    }
    return !in.failed();
}
