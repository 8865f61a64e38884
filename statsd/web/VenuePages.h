// The venue board: every station of the room on one page, live.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
struct Response;
} // namespace httplib
class ChangeBoard;
class ReadWorker;

// /venue, /api/venue and its live stream /api/venue/events. The board is one read of the
// stations and the series they play (StationReader), shared by every request and stream that
// asks for the same version: any series written, here or by another service sharing the
// database, makes the next answer a fresh read, and an answer ages out after MaxAgeMs, since
// a station turns idle by time alone. The page draws every station's and player's name as
// text.
class VenuePages
{
public:
    static constexpr int MaxAgeMs = 1000;

    // What the streams share with the series' streams: their places, and the server's end.
    struct Streams
    {
        std::function<bool(const std::string& peer)> take;
        std::function<void(const std::string& peer)> give;
        const std::atomic<bool>* stopping = nullptr;
        int pollMs = 1000;           // a stream looks for changes at least this often
        int idleMs = 60000;          // a stream whose board did not change this long ends
        int lifetimeMs = 10 * 60000; // no stream is held longer
    };

    VenuePages(ReadWorker* worker, ChangeBoard* board, std::chrono::milliseconds timeout,
               Streams streams);

    // Adds the routes. `unavailable` answers 503 (HTML or JSON).
    void route(httplib::Server& server,
               std::function<void(httplib::Response&, bool html)> unavailable);

    // The board's JSON, or null when the database did not answer in time.
    std::shared_ptr<const std::string> board();

private:
    struct Entry
    {
        std::uint64_t version = 0;
        std::chrono::steady_clock::time_point readAt;
        std::shared_future<std::shared_ptr<const std::string>> answer;
    };

    ReadWorker* worker;
    ChangeBoard* changes;
    std::chrono::milliseconds timeout;
    Streams streams;
    std::map<std::string, std::string> files;
    std::mutex mutex;
    Entry last;
    bool hasLast = false;
};
