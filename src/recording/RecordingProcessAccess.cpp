/*
 * Passes each platform call to the wrapped access and, while a frame is being recorded, notes the
 * answer in the call log. The real call comes first, because the log needs its result and the
 * buffers it filled. Callers get the result unchanged, whether or not it was noted.
 */
#include "recording/RecordingProcessAccess.h"

RecordingProcessAccess::RecordingProcessAccess(std::unique_ptr<ProcessAccess> inner, CallLog& log)
    : inner(std::move(inner)), log(log)
{}

bool RecordingProcessAccess::isElevated()
{
    const bool result = inner->isElevated();
    if (log.active())
        log.elevated(result);
    return result;
}

std::vector<ProcessAccess::ProcessEntry> RecordingProcessAccess::processes()
{
    auto entries = inner->processes();
    if (log.active())
        log.processes(entries);
    return entries;
}

std::vector<ProcessAccess::ProcessEntry>
RecordingProcessAccess::processesNamed(const std::vector<std::string>& names)
{
    // Logged in the same form as the full list of processes(); the names asked for are not passed
    // to the log.
    auto entries = inner->processesNamed(names);
    if (log.active())
        log.processes(entries);
    return entries;
}

ProcessAccess::Handle RecordingProcessAccess::open(ProcessId id)
{
    const Handle handle = inner->open(id);
    // A failed open is noted as well, since a failure is also an answer the agent acted on.
    if (log.active())
        log.opened(handle);
    return handle;
}

bool RecordingProcessAccess::regionAt(Handle process, Address address, Region& region)
{
    const bool found = inner->regionAt(process, address, region);
    if (log.active())
        log.region(found, region);
    return found;
}

bool RecordingProcessAccess::read(Handle process, Address address, void* destination,
                                  std::size_t size)
{
    const bool done = inner->read(process, address, destination, size);
    // Must follow the real read, as the log takes the bytes from `destination`; `done` tells it
    // whether the read succeeded.
    if (log.active())
        log.read(address, destination, size, done);
    return done;
}

std::size_t RecordingProcessAccess::readBatch(Handle process, Block* blocks, std::size_t count)
{
    const std::size_t done = inner->readBatch(process, blocks, count);
    // The log gets the blocks as the call left them; the returned number is not passed on to it.
    if (log.active())
        log.batch(blocks, count);
    return done;
}

bool RecordingProcessAccess::isRunning(Handle process)
{
    const bool result = inner->isRunning(process);
    if (log.active())
        log.running(result);
    return result;
}

void RecordingProcessAccess::close(Handle process)
{
    inner->close(process);
    if (log.active())
        log.closed(process);
}
