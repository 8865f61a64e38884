#pragma once

#include "emulator/AgentNotifier.h"
#include "emulator/DolphinAgent.h"
#include "emulator/ProcessAccess.h"
#include "recording/CallLog.h"
#include "recording/RecordingWriter.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Records each attached stretch of play to a file of its own in one folder: the attach, every
// tick (when it ran and what the emulator's memory gave), what the user did that changes
// what the program sends (typed names, Reset) and the series id. The file is named by the UTC
// date and time the stretch began, and the series id once it is known:
// "2026-12-16T17-14-16Z-Ab3dE9.rsrec".
//
// The agent is built with the decorators this session hands out (wrap()); the tracker tells
// the session where attaches and ticks begin and end. Everything but the writing runs on the
// caller's (GUI) thread; the session's RecordingWriter writes the file on a thread of its own.
class RecordingSession
{
public:
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
    using UtcNowMs = std::function<std::int64_t()>;
    using Job = RecordingWriter::Job;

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
    bool startFile();
    void endFile(RecordingFormat::EndReason reason);
    void postFrame(RecordingFormat::Frame kind, std::vector<std::uint8_t> head, bool flush);
    std::uint64_t microsecondsSinceStart() const;
    std::string fileName(std::int64_t startUtcMs, const std::string& id, int attempt) const;
    void noteError(const std::string& text);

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

    RecordingWriter writer; // last: its thread starts once everything above is built
};
