#include "recording/BlockHistory.h"

#include <cstring>

namespace {

// Equal bytes are skipped a large chunk at a time by the library's vectorised comparison (a
// tick's blocks are nearly all unchanged), then near a change eight bytes at a time.
std::size_t equalRun(const std::uint8_t* a, const std::uint8_t* b, std::size_t size)
{
    constexpr std::size_t Chunk = 512;
    std::size_t at = 0;
    while (at + Chunk <= size && std::memcmp(a + at, b + at, Chunk) == 0)
        at += Chunk;
    while (at + 8 <= size) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        if (x != y)
            break;
        at += 8;
    }
    while (at < size && a[at] == b[at])
        ++at;
    return at;
}

} // namespace

std::vector<std::uint8_t>& BlockHistory::last(std::uint64_t address, std::size_t size)
{
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        const std::size_t at = (next + k) % blocks.size();
        if (blocks[at].address == address && blocks[at].size == size) {
            next = at + 1;
            return blocks[at].bytes;
        }
    }
    if (blocks.size() >= MaxBlocks)
        blocks.clear();
    // A block never seen counts as zeros before.
    blocks.push_back({address, size, std::vector<std::uint8_t>(size, 0)});
    next = blocks.size();
    return blocks.back().bytes;
}

void BlockHistory::encode(std::uint64_t address, const std::uint8_t* data, std::size_t size,
                          RecordOut& out)
{
    std::uint8_t* before = last(address, size).data();
    std::size_t at = 0;
    while (at < size) {
        const std::size_t same = equalRun(data + at, before + at, size - at);
        std::size_t changed = 0;
        // A run of changes ends at the first two equal bytes: one equal byte costs less
        // inside the run than a new pair.
        while (at + same + changed < size) {
            const std::size_t k = at + same + changed;
            if (data[k] == before[k] && (k + 1 >= size || data[k + 1] == before[k + 1]))
                break;
            ++changed;
        }
        out.number(same);
        out.number(changed);
        out.raw(data + at + same, changed);
        std::memcpy(before + at + same, data + at + same, changed);
        at += same + changed;
    }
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
        if (in.failed() || same + changed == 0)
            return in.fail(), false;
        std::memcpy(before.data() + at + same, bytes, std::size_t(changed));
        at += std::size_t(same + changed);
    }
    std::memcpy(destination, before.data(), size);
    return true;
}
