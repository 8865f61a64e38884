#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class ChangeBoard;
class ReadWorker;

// The pages' answers, read once per version of a series and shared by every request and
// stream that asks for that version: a change bumps the series' version on the board, and
// the first request after it reads the series again while the others wait for that same
// read. An answer also ages out after MaxAgeMs, for changes written by other services
// sharing the database and for liveness, which moves with time; a "missing" is read again
// by the next request.
class SeriesCache
{
public:
    static constexpr int MaxAgeMs = 1000;
    // Series answers kept; beyond it the finished ones are forgotten.
    static constexpr std::size_t MaxEntries = 1024;

    enum class Status
    {
        Found,
        Missing,
        Unavailable, // the database did not answer in time, or not at all
    };

    struct Answer
    {
        Status status = Status::Unavailable;
        std::shared_ptr<const std::string> json; // set when found
    };

    SeriesCache(ReadWorker* worker, const ChangeBoard* board);

    // Waits at most `timeout` for the answer.
    Answer series(const std::string& id, std::chrono::milliseconds timeout);
    Answer list(std::chrono::milliseconds timeout);

private:
    struct Entry
    {
        std::uint64_t version = 0;
        std::chrono::steady_clock::time_point readAt;
        std::shared_future<Answer> answer;
    };

    // The entry's answer when it is still good, else a new read of `key` started.
    std::shared_future<Answer> lookUp(const std::string& key, std::uint64_t version,
                                      std::chrono::milliseconds timeout);

    ReadWorker* worker;
    const ChangeBoard* board;
    std::mutex mutex;
    std::unordered_map<std::string, Entry> entries; // "" is the list
};
