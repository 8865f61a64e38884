/*
 * Carries out queued jobs on a thread of its own, in the order they were posted. Callers add to
 * `jobs` under the mutex; the thread swaps the whole queue for its empty one, unlocks, and does
 * the slow work without holding anyone up. Item buffers go round: from the spares to the log, with
 * a tick's job to the thread, and back to the spares. Written frames are flushed by the ticks' own
 * times or, when no job comes, by the wall clock.
 */
#include "recording/RecordingWriter.h"

#include "recording/CallLog.h"

#include <cstdio>

using RecordingFormat::Frame;

namespace {

// How often the writer thread looks for frames when nobody wakes it: the tick never does,
// as waking a thread is a system call.
constexpr std::chrono::milliseconds WriterPoll{50};

} // namespace

// The thread already runs when the body starts, hence the lock around the filling of the spares
// and the queue.
RecordingWriter::RecordingWriter(std::string programVersion)
    : programVersion(std::move(programVersion)), worker([this] { run(); })
{
    // Room made once: no tick allocates for its items or its place in the queue.
    std::lock_guard<std::mutex> lock(mutex);
    spares.resize(SpareBuffers);
    for (auto& buffer : spares)
        buffer.reserve(BufferRoom);
    jobs.reserve(MaxQueuedFrames);
}

RecordingWriter::~RecordingWriter()
{
    // Drains the queue first; run() returns only when it finds the queue empty and `stopping` set.
    sync();
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    worker.join();
}

void RecordingWriter::post(Job job)
{
    const bool urgent = job.flush || job.type != Job::Type::Frame;
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting before the push keeps the queue within its reserved room, so the push does not
    // reallocate.
    waitForRoom(lock);
    jobs.push_back(std::move(job));
    lock.unlock();
    // A tick's frame waits for the writer's next look; what the user did goes at once.
    if (urgent)
        wake.notify_one();
}

void RecordingWriter::postTick(Job job, CallLog& log)
{
    // One lock for both: the items go over as they are, and an emptied buffer of the
    // writer's takes their place.
    std::unique_lock<std::mutex> lock(mutex);
    waitForRoom(lock);
    if (!spares.empty()) {
        // The job takes the spare and then trades it with the log for the tick's items. Without a
        // spare the log gets an empty vector with no room.
        job.items.swap(spares.back());
        spares.pop_back();
    }
    log.swapItems(job.items);
    jobs.push_back(std::move(job));
}

void RecordingWriter::sync()
{
    std::unique_lock<std::mutex> lock(mutex);
    wake.notify_one();
    // An empty queue is not enough: run() empties it before it does the work, and `working` covers
    // that time. Frames carried out by then may still wait for their flush.
    settled.wait(lock, [this] { return jobs.empty() && !working; });
}

void RecordingWriter::waitForRoom(std::unique_lock<std::mutex>& lock)
{
    if (jobs.size() < MaxQueuedFrames)
        return;
    wake.notify_one();
    // Room comes when the thread takes the queue, before it writes those jobs. So up to 512 jobs
    // can be queued while up to 512 more are being written.
    settled.wait(lock, [this] { return jobs.size() < MaxQueuedFrames; });
}

void RecordingWriter::noteError(const std::string& text)
{
    // Lets callers pass on file.error() without testing it. The mutex is not recursive, so no
    // caller may hold it here.
    if (text.empty())
        return;
    std::lock_guard<std::mutex> lock(mutex);
    if (lastError.empty())
        std::fprintf(stderr, "ringside: recording: %s\n", text.c_str());
    lastError = text;
}

void RecordingWriter::keepError(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    lastError = text;
}

std::string RecordingWriter::error() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastError;
}

void RecordingWriter::run()
{
    // Swapped with `jobs` again and again, so both need the full room.
    taken.reserve(MaxQueuedFrames);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // A tick's frame notifies nobody; the 50 ms timeout finds it, as the condition is checked
        // again then.
        wake.wait_for(lock, WriterPoll, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) {
            if (stopping)
                return;
            // Frames that wait for their flush interval go out once it has passed.
            if (unflushed && std::chrono::steady_clock::now() - lastFlushWall >= FlushInterval) {
                // Unlocked because the flush may wait for the disk and may call noteError(), which
                // takes the mutex.
                lock.unlock();
                flushFile();
                lock.lock();
            }
            continue;
        }
        working = true;
        taken.swap(jobs);
        // Wakes a caller waiting for room at once; the second notice, after the work, is for
        // sync().
        settled.notify_all();
        lock.unlock();
        for (Job& job : taken)
            carryOut(job);
        lock.lock();
        for (Job& job : taken) {
            // Only buffers with full room return, so that ticks are not handed small ones. clear()
            // keeps their capacity.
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

void RecordingWriter::carryOut(Job& job)
{
    switch (job.type) {
    case Job::Type::Open:
        if (!file.open(job.path, programVersion, job.startUtcMs))
            noteError(file.error());
        // The first blocks of a file must not depend on those of the file before.
        transcoder.forgetBlocks();
        // Tick times start again from 0 with each stretch.
        lastFlushTime = 0;
        lastFlushWall = std::chrono::steady_clock::now();
        lastSyncWall = lastFlushWall;
        unflushed = false;
        return;
    case Job::Type::Rename:
        if (!file.rename(job.path))
            noteError(file.error());
        return;
    case Job::Type::Close:
        file.close();
        noteError(file.error());
        unflushed = false;
        return;
    case Job::Type::Frame:
        break;
    }
    if (!file.isOpen())
        return;
    // A tick's head lies in the job's own array; the other frames leave `timeSize` at 0 and use
    // `head`.
    const std::uint8_t* head = job.timeSize > 0 ? job.timeBytes : job.head.data();
    const std::size_t headSize = job.timeSize > 0 ? job.timeSize : job.head.size();
    if (job.items.empty()) {
        file.frame(job.kind, head, headSize, nullptr, 0);
    } else {
        frameOut.bytes.clear();
        if (!transcoder.transcode(job.items.data(), job.items.size(), frameOut))
            noteError("a frame could not be written");
        file.frame(job.kind, head, headSize, frameOut.bytes.data(), frameOut.bytes.size());
    }
    unflushed = true;
    // Tick times are in microseconds, so 500 ms are 500,000: after a flush at 1,200,000 the tick
    // at 1,700,000 is due.
    const bool due = job.kind == Frame::Tick &&
                     job.time - lastFlushTime >= std::uint64_t(FlushInterval.count()) * 1000;
    if (job.flush || due) {
        flushFile();
        lastFlushTime = job.time;
    }
}

void RecordingWriter::flushFile()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - lastSyncWall >= SyncInterval) {
        file.sync();
        noteError(file.error());
        lastSyncWall = now;
    } else {
        file.flush();
    }
    unflushed = false;
    // Read again after the disk work, so that a slow sync does not count towards the next
    // interval.
    lastFlushWall = std::chrono::steady_clock::now();
}
