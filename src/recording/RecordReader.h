#pragma once

#include "recording/RecordingFormat.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

// Reads a recording frame by frame, from a file or from bytes in memory. Every input is
// taken as hostile: a wrong header, a later format version, a cut-off or damaged stream each
// end in a status and a sentence in error(), never in a read past the input, and memory
// stays bounded (a frame is at most MaxFrameBytes, the decompressor's window 8 MiB).
class RecordReader
{
public:
    enum class Status
    {
        Frame,     // kind() and payload() hold the next frame
        Finished,  // the recording ended with its End frame
        Truncated, // the input ends without its End frame: cut short (or still being written)
        Broken,    // error() says why
    };

    // Why a header was refused.
    enum class Refusal
    {
        None,
        Unreadable,   // the file cannot be opened or read
        NotRecording, // no recording at all (garbage, another program's file, empty)
        LaterVersion, // a recording in a format newer than this program reads
        HeaderCut,    // a recording cut short inside its header
        HeaderBroken, // a recording whose header makes no sense
    };

    RecordReader() = default;
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Reads the header; false with refusal() and error() set.
    bool open(const std::string& path);
    // The same over bytes the caller keeps alive while the reader is used.
    bool openBytes(const std::uint8_t* data, std::size_t size);

    Status next();

    RecordingFormat::Frame kind() const { return frameKind; }
    const std::vector<std::uint8_t>& payload() const { return framePayload; }
    std::uint64_t framesRead() const { return frames; }

    Refusal refusal() const { return refused; }
    const std::string& error() const { return lastError; }
    int formatVersion() const { return version; }
    const std::string& programVersion() const { return program; }
    std::int64_t startUtcMs() const { return startMs; }

private:
    bool readHeader();
    bool refuse(Refusal why, const std::string& text);
    // Up to `max` more bytes of the file or the memory; 0 at its end.
    std::size_t pull(std::uint8_t* into, std::size_t max);
    // Decompresses more into `plain`; false when the input has ended (or broke).
    bool decompressMore();
    Status fail(const std::string& text);

    std::FILE* file = nullptr;
    const std::uint8_t* memory = nullptr;
    std::size_t memorySize = 0;
    std::size_t memoryAt = 0;

    ZSTD_DCtx* context = nullptr;
    std::vector<std::uint8_t> compressed;
    std::size_t compressedAt = 0;
    bool inputEnded = false;
    bool streamComplete = true; // no zstd frame begun or the last one ended
    std::vector<std::uint8_t> plain;
    std::size_t plainAt = 0;

    RecordingFormat::Frame frameKind = RecordingFormat::Frame::End;
    std::vector<std::uint8_t> framePayload;
    std::uint64_t frames = 0;
    bool ended = false;
    bool broken = false;

    Refusal refused = Refusal::None;
    std::string lastError;
    int version = 0;
    std::string program;
    std::int64_t startMs = 0;
};
