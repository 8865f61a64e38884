#pragma once

#include "recording/RecordBytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The last bytes read from each block, so that a recording keeps only what changed: most of a
// tick's 15 KiB are the same as a tick earlier. The writer and the reader each keep one and
// feed it the same blocks in the same order, so both always hold the same bytes.
class BlockHistory
{
public:
    // Past this many different blocks (pointers that wander) the history starts over, on
    // both sides alike.
    static constexpr std::size_t MaxBlocks = 256;

    // Writes the block as runs against its last bytes: pairs of (bytes unchanged, bytes
    // changed) and the changed bytes, until the block is covered. Then remembers it.
    void encode(std::uint64_t address, const std::uint8_t* data, std::size_t size, RecordOut& out);
    // The reverse: fills `destination` with `size` bytes; false on bytes that do not
    // describe a block of that size.
    bool decode(std::uint64_t address, std::uint8_t* destination, std::size_t size, RecordIn& in);

private:
    struct Block
    {
        std::uint64_t address;
        std::size_t size;
        std::vector<std::uint8_t> bytes;
    };

    std::vector<std::uint8_t>& last(std::uint64_t address, std::size_t size);

    // A tick reads its blocks in the same order every time: the search starts after the
    // block found last, and mostly ends there.
    std::vector<Block> blocks;
    std::size_t next = 0;
};
