#pragma once

#include "AgentNotifier.h"
#include "CallLog.h"
#include "DolphinAgent.h"
#include "ProcessAccess.h"
#include "RecordWriter.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Records each attached stretch of play to a file of its own in one folder: the attach, every
// tick (when it ran and what the emulator's memory gave), what the user did that changes
// what the program sends (typed names, Reset) and the series id. The file is named by the UTC
// date and time the stretch began, and the series id once it is known:
// "2026-12-16T17-14-16Z-Ab3dE9.rsrec".
//
// The agent is built with the decorators this session hands out (wrap()); the tracker tells
// the session where attaches and ticks begin and end.
class RecordingSession
{
public:
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
    using UtcNowMs = std::function<std::int64_t()>;

    // Frames reach the file at least this often (and at once for what the user did), so that
    // a program that dies leaves at most this much unrecorded.
    static constexpr std::chrono::milliseconds FlushInterval{500};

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
    // The program ends: the file under way gets its end.
    void finish();

    bool isRecording() const { return writer.isOpen(); }
    std::string currentPath() const { return writer.path(); }
    // Problems so far (a file that could not be created or written), or empty.
    const std::string& error() const { return lastError; }

private:
    bool startFile();
    void endFile(RecordingFormat::EndReason reason);
    void write(RecordingFormat::Frame kind, const std::vector<std::uint8_t>& payload);
    std::uint64_t microsecondsSinceStart() const;
    std::string fileName(std::int64_t startUtcMs, const std::string& id, int attempt) const;
    void noteError(const std::string& text);

    std::string folder;
    std::string programVersion;
    SteadyNow steadyNow;
    UtcNowMs utcNowMs;
    CallLog log;
    RecordWriter writer;
    std::chrono::steady_clock::time_point stretchStart;
    std::chrono::steady_clock::time_point lastFlush;
    std::int64_t stretchStartUtcMs = 0;
    bool inTick = false;
    std::uint64_t tickTime = 0;
    std::array<std::string, 4> names;
    std::string id;
    bool namedWithId = false;
    std::string lastError;
};
