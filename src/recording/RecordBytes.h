#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The byte forms of a recording: unsigned LEB128 numbers ("varints"), zigzag for signed ones,
// and texts as a varint length and their bytes.

// Appends to a growing buffer.
class RecordOut
{
public:
    // Writes `value` as a varint into `out` (room for ten bytes); returns its length.
    static std::size_t encodeNumber(std::uint64_t value, std::uint8_t* out)
    {
        std::size_t length = 0;
        while (value >= 0x80) {
            out[length++] = std::uint8_t(value | 0x80);
            value >>= 7;
        }
        out[length++] = std::uint8_t(value);
        return length;
    }

    void byte(std::uint8_t value) { bytes.push_back(value); }
    void number(std::uint64_t value)
    {
        while (value >= 0x80) {
            bytes.push_back(std::uint8_t(value | 0x80));
            value >>= 7;
        }
        bytes.push_back(std::uint8_t(value));
    }
    void signedNumber(std::int64_t value)
    {
        number((std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63));
    }
    void raw(const void* data, std::size_t size)
    {
        const auto* from = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), from, from + size);
    }
    void text(const std::string& value)
    {
        number(value.size());
        raw(value.data(), value.size());
    }

    std::vector<std::uint8_t> bytes;
};

// Reads from bytes it does not own. Every read checks what is left: a short or malformed
// input sets failed() and gives zeros from then on, never a read past the end.
class RecordIn
{
public:
    RecordIn() = default;
    RecordIn(const std::uint8_t* data, std::size_t size) : at(data), end(data + size) {}

    bool failed() const { return broken; }
    bool atEnd() const { return at == end; }
    std::size_t left() const { return std::size_t(end - at); }

    std::uint8_t byte()
    {
        if (broken || at == end)
            return fail(), 0;
        return *at++;
    }
    std::uint64_t number()
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const std::uint8_t next = byte();
            if (broken)
                return 0;
            // The tenth byte may carry only the top bit.
            if (shift == 63 && next > 1)
                return fail(), 0;
            value |= std::uint64_t(next & 0x7F) << shift;
            if ((next & 0x80) == 0)
                return value;
        }
        return fail(), 0;
    }
    std::int64_t signedNumber()
    {
        const std::uint64_t value = number();
        return std::int64_t(value >> 1) ^ -std::int64_t(value & 1);
    }
    // A number no larger than `limit`; a larger one breaks the input.
    std::uint64_t numberUpTo(std::uint64_t limit)
    {
        const std::uint64_t value = number();
        if (value > limit)
            return fail(), 0;
        return value;
    }
    // `size` bytes, or null when they are not all there.
    const std::uint8_t* raw(std::size_t size)
    {
        if (broken || size > left())
            return fail(), nullptr;
        const std::uint8_t* start = at;
        at += size;
        return start;
    }
    std::string text(std::size_t limit)
    {
        const std::size_t size = std::size_t(numberUpTo(limit));
        const std::uint8_t* start = raw(size);
        return start ? std::string(reinterpret_cast<const char*>(start), size) : std::string();
    }
    void fail() { broken = true; }

private:
    const std::uint8_t* at = nullptr;
    const std::uint8_t* end = nullptr;
    bool broken = false;
};
