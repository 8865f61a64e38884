#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Tells the page server's threads which series changed: the service's thread bumps a
// series' version after each write, and a live page's stream waits for its series' version
// to move. Waiting ends early when the board is closed.
class ChangeBoard
{
public:
    // Bumps the versions of `ids` and wakes every waiter.
    void bump(const std::vector<std::string>& ids);
    // The version of `id` now (0 for one never bumped).
    std::uint64_t version(const std::string& id) const;
    // Moves with every bump of any series: the version of the list.
    std::uint64_t total() const;
    // Waits until the version of `id` differs from `seen`, the board closes or `timeout`
    // passes; returns the version then.
    std::uint64_t wait(const std::string& id, std::uint64_t seen,
                       std::chrono::milliseconds timeout);
    // Waits until any series is bumped after `seen` (a total()), the board closes or
    // `timeout` passes; returns total() then.
    std::uint64_t waitAny(std::uint64_t seen, std::chrono::milliseconds timeout);
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<std::string, std::uint64_t> versions;
    std::uint64_t bumps = 0;
    bool isClosed = false;
};
