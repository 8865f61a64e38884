#pragma once

#include "recording/RecordWriter.h"
#include "recording/RecordingFormat.h"
#include "recording/RecordingTranscoder.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CallLog;

// The recording's writer thread: takes the frames a RecordingSession hands over, turns their
// items into changes, compresses them and writes the file, so that the tick pays for one copy
// of the bytes it read and never waits for the disk. At most MaxQueuedFrames wait; past that
// the caller waits (a disk that stalls for seconds), rather than losing frames or taking more
// memory. The two threads meet only under the writer's mutex.
class RecordingWriter
{
public:
    // Frames reach the file at least this often (and at once when flagged), so that a program
    // that dies leaves at most this much unrecorded.
    static constexpr std::chrono::milliseconds FlushInterval{500};
    // What has been flushed reaches the disk at least this often, and at the file's end, so
    // that a power loss takes at most these last seconds.
    static constexpr std::chrono::milliseconds SyncInterval{5000};
    static constexpr std::size_t MaxQueuedFrames = 512;
    // Item buffers kept for the ticks to write into, each with room for a whole tick.
    static constexpr std::size_t SpareBuffers = 32;
    static constexpr std::size_t BufferRoom = 32 * 1024;

    // One piece of work, carried out in the order it was handed over.
    struct Job
    {
        enum class Type
        {
            Open,   // path, startUtcMs
            Frame,  // kind, head (written as it is), items (transcoded); flush: at once
            Rename, // path
            Close,  // the End frame is the last Frame job before it
        };
        Type type = Type::Frame;
        RecordingFormat::Frame kind = RecordingFormat::Frame::Tick;
        std::vector<std::uint8_t> head;
        // A tick's head is its time alone, kept here so that the tick allocates nothing.
        std::uint8_t timeBytes[10] = {};
        std::size_t timeSize = 0;
        std::vector<std::uint8_t> items;
        std::string path;
        std::int64_t startUtcMs = 0;
        std::uint64_t time = 0; // the frame's time, for the flush interval
        bool flush = false;
    };

    explicit RecordingWriter(std::string programVersion);
    ~RecordingWriter(); // writes what was handed over, then ends the thread
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Hands a job over, waiting while the queue is full. A frame to flush, and every job that
    // is no frame, wakes the thread; a tick's frame waits for its next look.
    void post(Job job);
    // A tick's frame with the items the log gathered, moved over under one lock with a spare
    // buffer of the writer's taking their place in the log: the tick allocates nothing.
    void postTick(Job job, CallLog& log);
    // Waits until everything handed over so far is written.
    void sync();

    // Problems so far, from either thread; the first is said on the console.
    void noteError(const std::string& text);
    // The same without a word on the console.
    void keepError(const std::string& text);
    std::string error() const;

private:
    // Waits while the queue is full; `lock` holds the mutex.
    void waitForRoom(std::unique_lock<std::mutex>& lock);
    void run();
    void carryOut(Job& job);
    // Hands the frames to the system, and has the file written to the disk when the sync
    // interval has passed.
    void flushFile();

    std::string programVersion;

    // Shared by both threads, under `mutex`.
    mutable std::mutex mutex;
    std::condition_variable wake;    // the writer: work, or the end
    std::condition_variable settled; // the caller: room in the queue, or all written
    // Handed over whole: the writer swaps it with its own, so that neither allocates.
    std::vector<Job> jobs;
    std::vector<std::vector<std::uint8_t>> spares; // item buffers to use again
    bool working = false;
    bool stopping = false;
    std::string lastError;

    // The writer thread's own.
    std::vector<Job> taken;
    RecordWriter file;
    RecordingTranscoder transcoder;
    RecordOut frameOut;
    std::uint64_t lastFlushTime = 0;
    bool unflushed = false;
    std::chrono::steady_clock::time_point lastFlushWall;
    std::chrono::steady_clock::time_point lastSyncWall;

    std::thread worker; // last: it starts once everything above is built
};
