/*
 * Turns the attach, tick and user events of a stretch of play into jobs for the writer thread, one
 * file per stretch. The decorators from wrap() put their answers into the shared log while an
 * attach or a tick is under way, and endAttach() or endTick() moves what was gathered into a
 * frame. A successful attach queues the opening of a file; a tick that ends detached, or finish(),
 * queues its end. `fileOpen` means that an Open job was queued, not that the writer has opened the
 * file yet. Names and the series id are kept between stretches, so that each new file starts with
 * the current ones.
 */
#include "recording/RecordingSession.h"

#include "recording/NotifierRecorder.h"
#include "recording/RecordingProcessAccess.h"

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
    // Works on bytes, at most the first 40: "a/b.c" becomes "a_b_c", and a letter of two UTF-8
    // bytes becomes "__". The result is empty only for an empty id.
    std::string safe;
    for (const char c : id.substr(0, 40)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        safe += plain ? c : '_';
    }
    return safe;
}

std::vector<std::uint8_t> textPayload(const std::string& text)
{
    RecordOut payload;
    payload.text(text.substr(0, RecordingFormat::MaxTextBytes));
    // The move is needed: a member of a local object is copied on return without it.
    return std::move(payload.bytes);
}

} // namespace

// The writer is given the member, as the parameter of the same name has been moved from by then.
// This relies on `programVersion` being declared before `writer`.
RecordingSession::RecordingSession(std::string folder, std::string programVersion,
                                   SteadyNow steadyNow, UtcNowMs utcNowMs)
    : folder(std::move(folder)), programVersion(std::move(programVersion)),
      steadyNow(steadyNow ? std::move(steadyNow) : SteadyNow(&std::chrono::steady_clock::now)),
      utcNowMs(utcNowMs ? std::move(utcNowMs) : UtcNowMs(&systemUtcMs)),
      writer(this->programVersion)
{}

// Queues the end of an open file while the writer still runs. The writer is declared last and so
// destroyed first, which joins its thread before the other members go.
RecordingSession::~RecordingSession()
{
    finish();
}

bool RecordingSession::prepare()
{
    std::error_code error;
    // The return value is no test: it is false for a folder that already exists, too. No file is
    // tried here; a failure to create one shows later through error().
    std::filesystem::create_directories(std::filesystem::u8path(folder), error);
    if (error || !std::filesystem::is_directory(std::filesystem::u8path(folder), error)) {
        // The caller says it, with what follows from it.
        writer.keepError("cannot make the recording folder " + folder + ": " + error.message());
        return false;
    }
    return true;
}

std::string RecordingSession::error() const
{
    return writer.error();
}

// The decorator keeps a reference to `log`, so this session must outlive the access it returns.
std::unique_ptr<ProcessAccess> RecordingSession::wrap(std::unique_ptr<ProcessAccess> access)
{
    return std::make_unique<RecordingProcessAccess>(std::move(access), log);
}

std::unique_ptr<AgentNotifier> RecordingSession::wrap(std::unique_ptr<AgentNotifier> notifier)
{
    return std::make_unique<NotifierRecorder>(std::move(notifier), log);
}

// The returned clock captures `this` and must not be called after the session is gone. It passes
// on the time it was given in any case and logs it only while the log is active.
DolphinAgent::Clock RecordingSession::wrap(DolphinAgent::Clock clock)
{
    return [this, clock = std::move(clock)] {
        const auto time = clock();
        if (log.active())
            log.clock(time);
        return time;
    };
}

void RecordingSession::beginAttach()
{
    log.begin();
}

void RecordingSession::endAttach(bool attached)
{
    log.end();
    if (!attached)
        return; // one of the once-a-second attempts: nothing to keep
    // Tick times count from here, so this is set before any tick of the new file can be timed.
    stretchStart = steadyNow();
    if (!startFile())
        return;
    Job job;
    job.kind = Frame::Attach;
    RecordOut head;
    // An attach is at time 0 of its stretch; the four names follow, empty ones too, so that the
    // head has a fixed number of fields.
    head.number(0);
    for (const std::string& name : names)
        head.text(name.substr(0, RecordingFormat::MaxTextBytes));
    job.head = std::move(head.bytes);
    log.swapItems(job.items);
    job.flush = true;
    writer.post(std::move(job));
    // An id that came before this attach is sent again, now that there is a file: it adds the Id
    // frame after the Attach frame and renames the file.
    if (!id.empty())
        seriesId(id);
}

void RecordingSession::beginTick()
{
    // Taken before the tick does its work, so the frame carries the time the tick began, not when
    // it ended.
    tickTime = microsecondsSinceStart();
    inTick = true;
    log.begin();
}

void RecordingSession::endTick(bool attached)
{
    inTick = false;
    log.end();
    if (!fileOpen)
        return;
    Job job;
    job.kind = Frame::Tick;
    job.time = tickTime;
    // The time is encoded into the job's own array instead of `head`, which would need an
    // allocation each tick.
    job.timeSize = RecordOut::encodeNumber(tickTime, job.timeBytes);
    writer.postTick(std::move(job), log);
    // The tick that lost the emulator is posted first, so it is the last frame before the End
    // frame.
    if (!attached)
        endFile(EndReason::Detached);
}

void RecordingSession::name(int player, const std::string& text)
{
    // Kept even with no file open, for the head of the next attach.
    if (player >= 1 && player <= 4)
        names[std::size_t(player - 1)] = text;
    // During a tick the name becomes one of the tick's items, in its place between the other
    // calls. A frame of its own would reach the file ahead of the tick it was typed in.
    if (inTick && log.active()) {
        log.name(player, text); // typed while the emulator-lost box was open
        return;
    }
    if (!fileOpen)
        return;
    RecordOut payload;
    payload.byte(std::uint8_t(player));
    payload.text(text.substr(0, RecordingFormat::MaxTextBytes));
    postFrame(Frame::Name, std::move(payload.bytes), true);
}

void RecordingSession::reset()
{
    // As with a name, a Reset during a tick keeps its place among the tick's items. With no file
    // open there is nothing to keep.
    if (inTick && log.active()) {
        log.reset();
        return;
    }
    if (fileOpen)
        postFrame(Frame::Reset, {}, true);
}

void RecordingSession::seriesId(const std::string& newId)
{
    // Remembered even without a file; endAttach() hands it in again once one is open.
    id = newId;
    if (!fileOpen)
        return;
    postFrame(Frame::Id, textPayload(newId), true);
    // An empty id cannot name a file. `namedWithId` stays false then, so the next id may still do
    // it.
    if (namedWithId || safeId(newId).empty())
        return;
    // The first id names the file; a later one (the service restarted) is only noted inside.
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const std::string named = fileName(stretchStartUtcMs, newId, attempt);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::u8path(named), error))
            continue;
        // The rename is queued behind the Open job, so the writer has dealt with the opening
        // before it. `path` takes the new name at once, ahead of the writer.
        Job job;
        job.type = Job::Type::Rename;
        job.path = named;
        writer.post(std::move(job));
        path = named;
        namedWithId = true;
        return;
    }
}

// A second call finds no file open and only waits for the writer, so the destructor may follow an
// explicit call.
void RecordingSession::finish()
{
    if (fileOpen)
        endFile(EndReason::Quit);
    sync();
}

void RecordingSession::sync()
{
    writer.sync();
}

bool RecordingSession::startFile()
{
    // Kept for the whole stretch: the later rename builds its name from the same start time, not
    // from the time the id came.
    stretchStartUtcMs = utcNowMs();
    namedWithId = false;
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const std::string named = fileName(stretchStartUtcMs, std::string(), attempt);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::u8path(named), error))
            continue;
        Job job;
        job.type = Job::Type::Open;
        job.path = named;
        job.startUtcMs = stretchStartUtcMs;
        writer.post(std::move(job));
        path = named;
        fileOpen = true;
        return true;
    }
    noteError("too many recordings started in the same second in " + folder);
    return false;
}

void RecordingSession::endFile(EndReason reason)
{
    // Needs no flush flag: the Close job right behind it wakes the writer.
    postFrame(Frame::End, {std::uint8_t(reason)}, false);
    Job job;
    job.type = Job::Type::Close;
    writer.post(std::move(job));
    fileOpen = false;
}

void RecordingSession::postFrame(Frame kind, std::vector<std::uint8_t> head, bool flush)
{
    Job job;
    job.kind = kind;
    job.head = std::move(head);
    job.flush = flush;
    writer.post(std::move(job));
}

std::uint64_t RecordingSession::microsecondsSinceStart() const
{
    const auto elapsed = steadyNow() - stretchStart;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    // A clock that gives an earlier time than the start counts as 0, as the negative number would
    // turn into a huge unsigned one. 1,234,567 ns give 1234.
    return micros > 0 ? std::uint64_t(micros) : 0;
}

std::string RecordingSession::fileName(std::int64_t startUtcMs, const std::string& seriesId,
                                       int attempt) const
{
    // Milliseconds are dropped, so two stretches within one second get the same stamp; `attempt`
    // tells them apart. The second try with the id Ab3dE9 gives
    // "2026-12-16T17-14-16Z.2-Ab3dE9.rsrec".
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
    writer.noteError(text);
}
