#pragma once

#include "emulator/AgentNotifier.h"
#include "emulator/DolphinAgent.h"
#include "emulator/ProcessAccess.h"
#include "recording/CallLog.h"
#include "recording/RecordWriter.h"
#include "recording/RecordingTranscoder.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Records each attached stretch of play to a file of its own in one folder: the attach, every
// tick (when it ran and what the emulator's memory gave), what the user did that changes
// what the program sends (typed names, Reset) and the series id. The file is named by the UTC
// date and time the stretch began, and the series id once it is known:
// "2026-12-16T17-14-16Z-Ab3dE9.rsrec".
//
// The agent is built with the decorators this session hands out (wrap()); the tracker tells
// the session where attaches and ticks begin and end. Everything but the writing runs on the
// caller's (GUI) thread; a writer thread of the session's own turns the frames into changes,
// compresses them and writes the file, so that the tick pays for one copy of the bytes it
// read and never waits for the disk. At most MaxQueuedFrames wait for it; past that a tick
// waits (a disk that stalls for seconds), rather than losing frames or taking more memory.
class RecordingSession
{
public:
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
    using UtcNowMs = std::function<std::int64_t()>;

    // Frames reach the file at least this often (and at once for what the user did), so that
    // a program that dies leaves at most this much unrecorded.
    static constexpr std::chrono::milliseconds FlushInterval{500};
    static constexpr std::size_t MaxQueuedFrames = 512;
    // Item buffers kept for the ticks to write into, each with room for a whole tick.
    static constexpr std::size_t SpareBuffers = 32;
    static constexpr std::size_t BufferRoom = 32 * 1024;

    // Null clocks are the system's.
    RecordingSession(std::string folder, std::string programVersion, SteadyNow steadyNow = nullptr,
                     UtcNowMs utcNowMs = nullptr);
    ~RecordingSession(); // finishes the file under way
    RecordingSession(const RecordingSession&) = delete;
    RecordingSession& operator=(const RecordingSession&) = delete;

    // Creates the folder if needed; false with error() when it cannot be written to.
    bool prepare();

    std::unique_ptr<ProcessAccess> wrap(std::unique_ptr<ProcessAccess> access);
    std::unique_ptr<AgentNotifier> wrap(std::unique_ptr<AgentNotifier> notifier);
    DolphinAgent::Clock wrap(DolphinAgent::Clock clock);

    void beginAttach();
    void endAttach(bool attached);
    void beginTick();
    void endTick(bool attached);
    void name(int player, const std::string& text);
    void reset();
    void seriesId(const std::string& id);
    // The program ends: the file under way gets its end, and is written whole when this
    // returns.
    void finish();
    // Waits until the writer thread has written everything handed to it so far.
    void sync();

    bool isRecording() const { return fileOpen; }
    std::string currentPath() const { return path; }
    // Problems so far (a file that could not be created or written), or empty.
    std::string error() const;

private:
    // One piece of work for the writer thread, in the order it was handed over.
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

    bool startFile();
    void endFile(RecordingFormat::EndReason reason);
    void post(Job job);
    // Waits while the queue is full; `lock` holds the mutex.
    void waitForRoom(std::unique_lock<std::mutex>& lock);
    void postFrame(RecordingFormat::Frame kind, std::vector<std::uint8_t> head, bool flush);
    std::uint64_t microsecondsSinceStart() const;
    std::string fileName(std::int64_t startUtcMs, const std::string& id, int attempt) const;
    void noteError(const std::string& text);

    // The writer thread.
    void run();
    void carryOut(Job& job);

    std::string folder;
    std::string programVersion;
    SteadyNow steadyNow;
    UtcNowMs utcNowMs;
    CallLog log;
    std::chrono::steady_clock::time_point stretchStart;
    std::int64_t stretchStartUtcMs = 0;
    bool fileOpen = false;
    std::string path;
    bool inTick = false;
    std::uint64_t tickTime = 0;
    std::array<std::string, 4> names;
    std::string id;
    bool namedWithId = false;

    // Shared with the writer thread, under `mutex`.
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
    RecordWriter writer;
    RecordingTranscoder transcoder;
    RecordOut frameOut;
    std::uint64_t lastFlushTime = 0;
    bool unflushed = false;
    std::chrono::steady_clock::time_point lastFlushWall;

    std::thread worker; // last: it starts once everything above is built
};
