/*
 * Keeps one counter per series id and one overall counter behind a single mutex, and lets threads
 * sleep until a counter moves. A waiter passes the last value it saw, so a bump made between two
 * waits is noticed, not lost.
 */
#include "statsd/web/ChangeBoard.h"

void ChangeBoard::bump(const std::vector<std::string>& ids)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& id : ids)
            ++versions[id];
        // Moves once per call: three ids raise three versions but add 1 here.
        ++bumps;
    }
    changed.notify_all();
}

std::uint64_t ChangeBoard::version(const std::string& id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = versions.find(id);
    return it == versions.end() ? 0 : it->second;
}

std::uint64_t ChangeBoard::total() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return bumps;
}

std::uint64_t ChangeBoard::wait(const std::string& id, std::uint64_t seen,
                                std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    auto current = [&] {
        const auto it = versions.find(id);
        return it == versions.end() ? std::uint64_t(0) : it->second;
    };
    // The condition is tested before sleeping, so a version already past `seen` returns at once.
    // Getting `seen` back means a timeout or a closed board.
    changed.wait_for(lock, timeout, [&] { return isClosed || current() != seen; });
    return current();
}

std::uint64_t ChangeBoard::waitAny(std::uint64_t seen, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, timeout, [&] { return isClosed || bumps != seen; });
    return bumps;
}

void ChangeBoard::close()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        isClosed = true;
    }
    changed.notify_all();
}

bool ChangeBoard::closed() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return isClosed;
}
