/*
 * Stores a memory block as its differences from the previous one of the same address and size, and
 * rebuilds it from them. Both directions keep their state through last(), so blocks must be
 * decoded in the order they were encoded, starting from an equally empty history.
 */
#include "BlockHistory.h"

#include <algorithm>
#include <cstring>

std::vector<std::uint8_t>& BlockHistory::last(std::uint64_t address, std::size_t size)
{
    const auto key = std::make_pair(address, size);
    auto found = blocks.find(key);
    if (found != blocks.end())
        return found->second;
    // Dropping everything at a fixed count happens at the same block when encoding and decoding,
    // which keeps both histories equal.
    if (blocks.size() >= MaxBlocks)
        blocks.clear();
    // A block never seen counts as zeros before.
    return blocks.emplace(key, std::vector<std::uint8_t>(size, 0)).first->second;
}

void BlockHistory::encode(std::uint64_t address, const std::uint8_t* data, std::size_t size,
                          RecordOut& out)
{
    std::vector<std::uint8_t>& before = last(address, size);
    std::size_t at = 0;
    while (at < size) {
        std::size_t same = 0;
        while (at + same < size && data[at + same] == before[at + same])
            ++same;
        std::size_t changed = 0;
        // A run of changes ends at the first two equal bytes: one equal byte costs less
        // inside the run than a new pair.
        while (at + same + changed < size) {
            const std::size_t k = at + same + changed;
            if (data[k] == before[k] && (k + 1 >= size || data[k + 1] == before[k + 1]))
                break;
            ++changed;
        }
        // With zeros before, 0 0 5 0 7 0 0 0 becomes 2 same, 3 changed (5 0 7), then 3 same, 0
        // changed.
        out.number(same);
        out.number(changed);
        out.raw(data + at + same, changed);
        at += same + changed;
    }
    std::memcpy(before.data(), data, size);
}

bool BlockHistory::decode(std::uint64_t address, std::uint8_t* destination, std::size_t size,
                          RecordIn& in)
{
    std::vector<std::uint8_t>& before = last(address, size);
    std::size_t at = 0;
    while (at < size) {
        const std::uint64_t same = in.numberUpTo(size - at);
        const std::uint64_t changed = in.numberUpTo(size - at - same);
        const std::uint8_t* bytes = in.raw(std::size_t(changed));
        // A pair of zeros would never advance the loop. On failure destination is untouched, but
        // the history may already hold part of the block.
        if (in.failed() || same + changed == 0)
            return in.fail(), false;
        std::memcpy(before.data() + at + same, bytes, std::size_t(changed));
        at += std::size_t(same + changed);
    }
    std::memcpy(destination, before.data(), size);
    return true;
}
