/*
 * Turns what the agent does while attached into the frames of one file per stretch. The wrapped
 * access, notifier and clock share `log`, which is begun and taken around every attach attempt and
 * tick; the taken items become the payload of an Attach or Tick frame. A successful attach opens
 * the file, and a tick that ends detached, or finish(), closes it with an End frame. Names and the
 * series id are kept between files, so that the next file can start with them.
 */
#include "RecordingSession.h"

#include "NotifierRecorder.h"
#include "RecordingProcessAccess.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

using RecordingFormat::EndReason;
using RecordingFormat::Frame;

namespace {

std::int64_t systemUtcMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Letters, digits, '-' and '_' only: an id from the network never makes a path.
std::string safeId(const std::string& id)
{
    std::string safe;
    // Works byte by byte on the first 40: "a/b.c" gives "a_b_c", and a two-byte UTF-8 character
    // gives two underscores.
    for (const char c : id.substr(0, 40)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    return safe;
}

} // namespace

RecordingSession::RecordingSession(std::string folder, std::string programVersion,
                                   SteadyNow steadyNow, UtcNowMs utcNowMs)
    : folder(std::move(folder)), programVersion(std::move(programVersion)),
      steadyNow(steadyNow ? std::move(steadyNow) : SteadyNow(&std::chrono::steady_clock::now)),
      utcNowMs(utcNowMs ? std::move(utcNowMs) : UtcNowMs(&systemUtcMs))
{}

RecordingSession::~RecordingSession()
{
    finish();
}

bool RecordingSession::prepare()
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(folder), error);
    if (error || !std::filesystem::is_directory(std::filesystem::u8path(folder), error)) {
        lastError = "cannot make the recording folder " + folder + ": " + error.message();
        return false;
    }
    return true;
}

std::unique_ptr<ProcessAccess> RecordingSession::wrap(std::unique_ptr<ProcessAccess> access)
{
    return std::make_unique<RecordingProcessAccess>(std::move(access), log);
}

std::unique_ptr<AgentNotifier> RecordingSession::wrap(std::unique_ptr<AgentNotifier> notifier)
{
    return std::make_unique<NotifierRecorder>(std::move(notifier), log);
}

DolphinAgent::Clock RecordingSession::wrap(DolphinAgent::Clock clock)
{
    // The clock captures this session, so the session must outlive it. Times asked for while the
    // log is inactive pass through unrecorded.
    return [this, clock = std::move(clock)] {
        const auto time = clock();
        if (log.active())
            log.clock(time);
        return time;
    };
}

// Logging starts before the outcome is known, because the calls that make up a successful attach
// can't be had afterwards; endAttach() decides whether they are kept.
void RecordingSession::beginAttach()
{
    log.forgetBlocks();
    log.begin();
}

void RecordingSession::endAttach(bool attached)
{
    if (!attached) {
        log.discard(); // one of the once-a-second attempts: nothing to keep
        return;
    }
    const std::vector<std::uint8_t> items = log.take();
    // Tick times count from here, after the attach has succeeded, which is why the Attach frame's
    // own time is 0.
    stretchStart = steadyNow();
    if (!startFile())
        return;
    RecordOut payload;
    payload.number(0);
    for (const std::string& name : names)
        payload.text(name.substr(0, RecordingFormat::MaxTextBytes));
    payload.raw(items.data(), items.size());
    write(Frame::Attach, payload.bytes);
    // An id that came before this file existed was only stored, so it is sent again now to be
    // written and to name the file.
    if (!id.empty())
        seriesId(id);
    writer.flush();
    lastFlush = stretchStart;
}

void RecordingSession::beginTick()
{
    // Taken at the start, though the frame is written by endTick(): the time tells when the tick
    // began, not when it finished.
    tickTime = microsecondsSinceStart();
    inTick = true;
    log.begin();
}

void RecordingSession::endTick(bool attached)
{
    inTick = false;
    // Taken even when no file is open, as after a failed startFile(); the items are then dropped.
    const std::vector<std::uint8_t> items = log.take();
    if (!writer.isOpen())
        return;
    RecordOut payload;
    payload.number(tickTime);
    payload.raw(items.data(), items.size());
    write(Frame::Tick, payload.bytes);
    // The Tick frame is already written, so the tick that lost the emulator is the last one before
    // End.
    if (!attached) {
        endFile(EndReason::Detached);
        return;
    }
    const auto now = steadyNow();
    // Checked only as a tick ends. With the last flush at 1000 ms, a tick ending at 1490 ms leaves
    // its frame waiting and one ending at 1506 ms flushes both.
    if (now - lastFlush >= FlushInterval) {
        writer.flush();
        lastFlush = now;
    }
}

void RecordingSession::name(int player, const std::string& text)
{
    // Kept even with no file open, since the next Attach frame lists all four names. Ports 1 to 4
    // become indexes 0 to 3.
    if (player >= 1 && player <= 4)
        names[std::size_t(player - 1)] = text;
    if (inTick && log.active()) {
        log.name(player, text); // typed while the emulator-lost box was open
        return;
    }
    if (!writer.isOpen())
        return;
    RecordOut payload;
    payload.byte(std::uint8_t(player));
    payload.text(text.substr(0, RecordingFormat::MaxTextBytes));
    write(Frame::Name, payload.bytes);
    writer.flush();
}

void RecordingSession::reset()
{
    // Within a tick the reset joins that tick's items. A frame of its own would land in the file
    // ahead of the Tick frame, which is written only at the end.
    if (inTick && log.active()) {
        log.reset();
        return;
    }
    if (!writer.isOpen())
        return;
    write(Frame::Reset, {});
    writer.flush();
}

void RecordingSession::seriesId(const std::string& newId)
{
    id = newId;
    if (!writer.isOpen())
        return;
    RecordOut payload;
    payload.text(newId.substr(0, RecordingFormat::MaxTextBytes));
    write(Frame::Id, payload.bytes);
    writer.flush();
    if (namedWithId || safeId(newId).empty())
        return;
    // The first id names the file; a later one (the service restarted) is only noted inside.
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const std::string path = fileName(stretchStartUtcMs, newId, attempt);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::u8path(path), error))
            continue;
        // The rename is tried once per file: `namedWithId` is set even if it fails, and the
        // recording goes on. If all nine names are taken, it stays unset and the next id tries
        // again.
        if (!writer.rename(path))
            noteError(writer.error());
        namedWithId = true;
        return;
    }
}

void RecordingSession::finish()
{
    if (writer.isOpen())
        endFile(EndReason::Quit);
}

bool RecordingSession::startFile()
{
    stretchStartUtcMs = utcNowMs();
    namedWithId = false;
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const std::string path = fileName(stretchStartUtcMs, std::string(), attempt);
        std::error_code error;
        // An existing recording is never opened over; the next attempt adds a number instead. A
        // failure to open, unlike a taken name, ends the search at once.
        if (std::filesystem::exists(std::filesystem::u8path(path), error))
            continue;
        if (writer.open(path, programVersion, stretchStartUtcMs))
            return true;
        noteError(writer.error());
        return false;
    }
    noteError("too many recordings started in the same second in " + folder);
    return false;
}

void RecordingSession::endFile(EndReason reason)
{
    write(Frame::End, {std::uint8_t(reason)});
    writer.close();
    if (!writer.error().empty())
        noteError(writer.error());
}

void RecordingSession::write(Frame kind, const std::vector<std::uint8_t>& payload)
{
    writer.frame(kind, payload);
}

std::uint64_t RecordingSession::microsecondsSinceStart() const
{
    const auto elapsed = steadyNow() - stretchStart;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // A clock that stands before the start of the stretch gives 0 rather than wrapping to a huge
    // unsigned number.
    return micros > 0 ? std::uint64_t(micros) : 0;
}

std::string RecordingSession::fileName(std::int64_t startUtcMs, const std::string& seriesId,
                                       int attempt) const
{
    // Milliseconds are dropped, so two stretches begun within one second get the same stamp. The
    // second attempt with id Ab3dE9 then ends in "Z.2-Ab3dE9.rsrec".
    const std::time_t seconds = std::time_t(startUtcMs / 1000);
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char stamp[32];
    // No colons: Windows allows none in a file name.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%SZ", &utc);
    std::string name = stamp;
    if (attempt > 1)
        name += "." + std::to_string(attempt);
    const std::string safe = safeId(seriesId);
    if (!safe.empty())
        name += "-" + safe;
    return (std::filesystem::u8path(folder) / std::filesystem::u8path(name + ".rsrec")).u8string();
}

void RecordingSession::noteError(const std::string& text)
{
    if (text.empty())
        return;
    // Only the first problem is printed, so a fault that repeats can't flood stderr; error() gives
    // the latest.
    if (lastError.empty())
        std::fprintf(stderr, "ringside: recording: %s\n", text.c_str());
    lastError = text;
}
