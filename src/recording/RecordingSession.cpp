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

// How often the writer thread looks for frames when nobody wakes it: the tick never does,
// as waking a thread is a system call.
constexpr std::chrono::milliseconds WriterPoll{50};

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
    return std::move(payload.bytes);
}

} // namespace

RecordingSession::RecordingSession(std::string folder, std::string programVersion,
                                   SteadyNow steadyNow, UtcNowMs utcNowMs)
    : folder(std::move(folder)), programVersion(std::move(programVersion)),
      steadyNow(steadyNow ? std::move(steadyNow) : SteadyNow(&std::chrono::steady_clock::now)),
      utcNowMs(utcNowMs ? std::move(utcNowMs) : UtcNowMs(&systemUtcMs)), worker([this] { run(); })
{
    // Room made once: no tick allocates for its items or its place in the queue.
    std::lock_guard<std::mutex> lock(mutex);
    spares.resize(SpareBuffers);
    for (auto& buffer : spares)
        buffer.reserve(BufferRoom);
    jobs.reserve(MaxQueuedFrames);
}

RecordingSession::~RecordingSession()
{
    finish();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    worker.join();
}

bool RecordingSession::prepare()
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(folder), error);
    if (error || !std::filesystem::is_directory(std::filesystem::u8path(folder), error)) {
        std::lock_guard<std::mutex> lock(mutex);
        lastError = "cannot make the recording folder " + folder + ": " + error.message();
        return false;
    }
    return true;
}

std::string RecordingSession::error() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastError;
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
    stretchStart = steadyNow();
    if (!startFile())
        return;
    Job job;
    job.kind = Frame::Attach;
    RecordOut head;
    head.number(0);
    for (const std::string& name : names)
        head.text(name.substr(0, RecordingFormat::MaxTextBytes));
    job.head = std::move(head.bytes);
    log.swapItems(job.items);
    job.flush = true;
    post(std::move(job));
    if (!id.empty())
        seriesId(id);
}

void RecordingSession::beginTick()
{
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
    job.timeSize = RecordOut::encodeNumber(tickTime, job.timeBytes);
    // One lock for both: the items go over as they are, and an emptied buffer of the
    // writer's takes their place.
    {
        std::unique_lock<std::mutex> lock(mutex);
        waitForRoom(lock);
        if (!spares.empty()) {
            job.items.swap(spares.back());
            spares.pop_back();
        }
        log.swapItems(job.items);
        jobs.push_back(std::move(job));
    }
    if (!attached)
        endFile(EndReason::Detached);
}

void RecordingSession::name(int player, const std::string& text)
{
    if (player >= 1 && player <= 4)
        names[std::size_t(player - 1)] = text;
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
    if (inTick && log.active()) {
        log.reset();
        return;
    }
    if (fileOpen)
        postFrame(Frame::Reset, {}, true);
}

void RecordingSession::seriesId(const std::string& newId)
{
    id = newId;
    if (!fileOpen)
        return;
    postFrame(Frame::Id, textPayload(newId), true);
    if (namedWithId || safeId(newId).empty())
        return;
    // The first id names the file; a later one (the service restarted) is only noted inside.
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const std::string named = fileName(stretchStartUtcMs, newId, attempt);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::u8path(named), error))
            continue;
        Job job;
        job.type = Job::Type::Rename;
        job.path = named;
        post(std::move(job));
        path = named;
        namedWithId = true;
        return;
    }
}

void RecordingSession::finish()
{
    if (fileOpen)
        endFile(EndReason::Quit);
    sync();
}

void RecordingSession::sync()
{
    std::unique_lock<std::mutex> lock(mutex);
    wake.notify_one();
    settled.wait(lock, [this] { return jobs.empty() && !working; });
}

bool RecordingSession::startFile()
{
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
        post(std::move(job));
        path = named;
        fileOpen = true;
        return true;
    }
    noteError("too many recordings started in the same second in " + folder);
    return false;
}

void RecordingSession::endFile(EndReason reason)
{
    postFrame(Frame::End, {std::uint8_t(reason)}, false);
    Job job;
    job.type = Job::Type::Close;
    post(std::move(job));
    fileOpen = false;
}

void RecordingSession::postFrame(Frame kind, std::vector<std::uint8_t> head, bool flush)
{
    Job job;
    job.kind = kind;
    job.head = std::move(head);
    job.flush = flush;
    post(std::move(job));
}

void RecordingSession::post(Job job)
{
    const bool urgent = job.flush || job.type != Job::Type::Frame;
    std::unique_lock<std::mutex> lock(mutex);
    waitForRoom(lock);
    jobs.push_back(std::move(job));
    lock.unlock();
    // A tick's frame waits for the writer's next look; what the user did goes at once.
    if (urgent)
        wake.notify_one();
}

void RecordingSession::waitForRoom(std::unique_lock<std::mutex>& lock)
{
    if (jobs.size() < MaxQueuedFrames)
        return;
    wake.notify_one();
    settled.wait(lock, [this] { return jobs.size() < MaxQueuedFrames; });
}

std::uint64_t RecordingSession::microsecondsSinceStart() const
{
    const auto elapsed = steadyNow() - stretchStart;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    return micros > 0 ? std::uint64_t(micros) : 0;
}

std::string RecordingSession::fileName(std::int64_t startUtcMs, const std::string& seriesId,
                                       int attempt) const
{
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
    std::lock_guard<std::mutex> lock(mutex);
    if (lastError.empty())
        std::fprintf(stderr, "ringside: recording: %s\n", text.c_str());
    lastError = text;
}

void RecordingSession::run()
{
    taken.reserve(MaxQueuedFrames);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait_for(lock, WriterPoll, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) {
            if (stopping)
                return;
            // Frames that wait for their flush interval go out once it has passed.
            if (unflushed && std::chrono::steady_clock::now() - lastFlushWall >= FlushInterval) {
                lock.unlock();
                writer.flush();
                unflushed = false;
                lastFlushWall = std::chrono::steady_clock::now();
                lock.lock();
            }
            continue;
        }
        working = true;
        taken.swap(jobs);
        settled.notify_all();
        lock.unlock();
        for (Job& job : taken)
            carryOut(job);
        lock.lock();
        for (Job& job : taken) {
            if (job.items.capacity() >= BufferRoom && spares.size() < SpareBuffers) {
                job.items.clear();
                spares.push_back(std::move(job.items));
            }
        }
        taken.clear();
        working = false;
        settled.notify_all();
    }
}

void RecordingSession::carryOut(Job& job)
{
    switch (job.type) {
    case Job::Type::Open:
        if (!writer.open(job.path, programVersion, job.startUtcMs))
            noteError(writer.error());
        transcoder.forgetBlocks();
        lastFlushTime = 0;
        lastFlushWall = std::chrono::steady_clock::now();
        unflushed = false;
        return;
    case Job::Type::Rename:
        if (!writer.rename(job.path))
            noteError(writer.error());
        return;
    case Job::Type::Close:
        writer.close();
        noteError(writer.error());
        unflushed = false;
        return;
    case Job::Type::Frame:
        break;
    }
    if (!writer.isOpen())
        return;
    const std::uint8_t* head = job.timeSize > 0 ? job.timeBytes : job.head.data();
    const std::size_t headSize = job.timeSize > 0 ? job.timeSize : job.head.size();
    if (job.items.empty()) {
        writer.frame(job.kind, head, headSize, nullptr, 0);
    } else {
        frameOut.bytes.clear();
        if (!transcoder.transcode(job.items.data(), job.items.size(), frameOut))
            noteError("a frame could not be written");
        writer.frame(job.kind, head, headSize, frameOut.bytes.data(), frameOut.bytes.size());
    }
    unflushed = true;
    const bool due = job.kind == Frame::Tick &&
                     job.time - lastFlushTime >= std::uint64_t(FlushInterval.count()) * 1000;
    if (job.flush || due) {
        writer.flush();
        unflushed = false;
        lastFlushTime = job.time;
        lastFlushWall = std::chrono::steady_clock::now();
    }
}
