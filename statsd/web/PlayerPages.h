// The pages about players: the list, a player, two players side by side, the leaderboard,
// their JSON under /api/, and the operator's merges of aliases.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib
class PlayerReader;
class ReadWorker;

// Names travel in URLs percent-encoded as UTF-8 (/players/Zo%C3%AB) and are matched by their
// PlayerName key. Every page is static: its script reads the JSON and puts every name in as
// text. A name no one played answers 404 with a page that says so, the name escaped.
class PlayerPages
{
public:
    // A request body the alias form may send.
    static constexpr std::size_t MaxAliasBody = 2048;
    // Alias requests taken from one address per minute, right key or wrong.
    static constexpr int AliasRequestsPerMinute = 10;
    // A leaderboard of a range is its games rated afresh, a week's some tens of thousands:
    // the answer is kept for the many viewers who poll it. A range that ended this long ago
    // holds every game it ever will, and is kept a minute (a merge on another service shows
    // within it); one that reaches now is kept a second.
    static constexpr qint64 SettledRangeMs = 10 * 60000;
    static constexpr int SettledRangeKeptMs = 60000;
    static constexpr int OpenRangeKeptMs = 1000;
    static constexpr std::size_t MaxRanges = 64;

    // `log` writes one entry to the service's log, on the service's own thread.
    PlayerPages(ReadWorker* worker, std::chrono::milliseconds timeout,
                std::function<void(const QJsonObject&)> log);

    // The key that allows merges; empty: none are taken.
    void setOperatorKey(const QByteArray& key) { operatorKey = key; }

    // Adds the routes. `unavailable` answers 503 (HTML or JSON).
    void route(httplib::Server& server,
               std::function<void(httplib::Response&, bool html)> unavailable);
    // Whether a request of this method and path is one of the few that take a body.
    static bool takesBody(const std::string& method, const std::string& path);

    // The path's segments after `prefix`, each percent-decoded as UTF-8; empty when the path
    // does not have exactly `count` of them.
    static QStringList segments(const std::string& target, const char* prefix, int count);
    // Whether `given` is the key, in time that does not depend on where they differ.
    static bool sameKey(const QByteArray& given, const QByteArray& key);

private:
    enum class Outcome
    {
        Found,
        Missing,
        Unavailable,
    };
    // Runs `read` on a reader thread; the JSON in `json` when found.
    Outcome read(std::function<int(PlayerReader&, QJsonObject*)> read, std::string* json);
    void missingPage(httplib::Response& res, const QStringList& names);
    void aliases(const httplib::Request& req, httplib::Response& res);
    bool admitAlias(const std::string& peer);
    // The kept answer of a range's leaderboard, when it is still good.
    bool cachedRange(qint64 from, qint64 to, std::string* json);
    void keepRange(qint64 from, qint64 to, const std::string& json);

    ReadWorker* worker;
    std::chrono::milliseconds timeout;
    std::function<void(const QJsonObject&)> log;
    QByteArray operatorKey;
    std::map<std::string, std::string> files;
    std::mutex rangeMutex;
    std::map<std::pair<qint64, qint64>,
             std::pair<std::chrono::steady_clock::time_point, std::string>>
        ranges;
    std::mutex aliasMutex;
    // Per address: the minute's start and the requests in it.
    std::unordered_map<std::string, std::pair<std::chrono::steady_clock::time_point, int>>
        aliasRequests;
};
