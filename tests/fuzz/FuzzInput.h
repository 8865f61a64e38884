#pragma once

#include <cstddef>
#include <cstdint>

// Cuts a fuzzer's input into the pieces of a stream: the first byte seeds the piece sizes,
// the rest is the stream. The same stream fed whole and fed in pieces must give the same
// result, wherever the cuts fall, which is what every target here checks.
class FuzzInput
{
public:
    FuzzInput(const std::uint8_t* data, std::size_t size)
        : seed(size > 0 ? data[0] : 0), bytes(reinterpret_cast<const char*>(data) + (size > 0)),
          length(size > 0 ? size - 1 : 0)
    {}

    const char* data() const { return bytes; }
    std::size_t size() const { return length; }

    // The size of the next piece: 1 to 32 bytes, from a small pseudo-random sequence.
    std::size_t nextPieceSize()
    {
        seed = seed * 1103515245u + 12345u;
        return 1 + (seed >> 16) % 32;
    }

private:
    std::uint32_t seed;
    const char* bytes;
    std::size_t length;
};
