#pragma once

#include "recording/RecordingFormat.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

typedef struct ZSTD_CCtx_s ZSTD_CCtx;

// Writes one recording file: the header, then the frames through one zstd stream. Frames
// reach the file when flush() ends a zstd block, so that a program that dies (SIGKILL) leaves
// a file readable up to the last frame it flushed; they reach the disk, safe from a power
// loss, when sync() or close() has waited for the system to write them.
class RecordWriter
{
public:
    RecordWriter() = default;
    ~RecordWriter(); // closes the file, whole
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Creates the file (it must not exist) and writes the header; false with error() set.
    bool open(const std::string& path, const std::string& programVersion, std::int64_t startUtcMs);
    bool isOpen() const { return file != nullptr; }
    // Gives the open file another name (a series id became known); false when it could not.
    bool rename(const std::string& path);
    const std::string& path() const { return filePath; }

    // Adds a frame; it reaches the file at the next flush().
    void frame(RecordingFormat::Frame kind, const std::vector<std::uint8_t>& payload);
    // The same with a payload in two pieces (a frame's head fields, then its items).
    void frame(RecordingFormat::Frame kind, const std::uint8_t* head, std::size_t headSize,
               const std::uint8_t* items, std::size_t itemsSize);
    // Hands everything added so far to the operating system.
    void flush();
    // Flushes, then waits until the system has written the file to the disk.
    void sync();
    // Ends the zstd stream, has the file written to the disk and closes it.
    void close();

    // Bytes handed to the operating system so far, header included.
    std::uint64_t bytesWritten() const { return written; }
    const std::string& error() const { return lastError; }

private:
    void compress(bool endFrame);
    bool writeOut(const void* data, std::size_t size);

    std::FILE* file = nullptr;
    ZSTD_CCtx* context = nullptr;
    std::string filePath;
    std::vector<std::uint8_t> pending;
    std::vector<std::uint8_t> output;
    std::uint64_t written = 0;
    std::string lastError;
};
