#pragma once

#include "statsd/intake/StationCommand.h"
#include "statsd/web/ChangeBoard.h"
#include "statsd/web/GuardedServer.h"
#include "statsd/web/JobQueue.h"
#include "statsd/web/OperatorPages.h"

#include <QByteArrayList>
#include <QJsonObject>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

class PlayerPages;
class ReadWorker;
class SeriesCache;
class VenuePages;

// The service's web side on its own threads: the list of series, each series' page with
// its live stream, the venue board, the JSON API and the pages' own files. Its threads never touch
// the thread that takes the setups' streams: they read the database through a connection of their
// own (ReadWorker), each version of a series once (SeriesCache). The service tells it which series
// changed through notify().
class PageServer
{
public:
    struct Limits
    {
        GuardedServer::Limits http;
        int streams = 24;       // live streams at once
        int streamsPerPeer = 4; // from one address
    };
    // Request threads beyond the streams: what serves everything else while every stream
    // place is taken.
    static constexpr int RequestThreads = 32;
    // How long a request waits for the database before answering 503.
    static constexpr int StoreTimeoutMs = 5000;
    // A stream looks for changes made by other services sharing the database this often,
    // and sends a comment line when nothing changed, which also finds closed pages.
    static constexpr int PollMs = 1000;
    // A stream whose series has not changed for this long ends (the page asks again).
    static constexpr int StreamIdleMs = 60000;
    // No stream is held longer than this: a place comes free now and then whatever a peer
    // does, and an open page simply reconnects.
    static constexpr int StreamLifetimeMs = 10 * 60000;

    // The default bounds: a pool with a thread for every stream and RequestThreads more.
    static Limits defaultLimits();

    // `location` is the database the service writes (DatabaseConnection::open's form).
    PageServer(const QString& location, const Limits& limits = defaultLimits());
    ~PageServer(); // stops

    // What /api/metrics answers; called on the thread that built this server. Set before
    // listen().
    void setMetrics(std::function<QJsonObject()> provider) { metrics = std::move(provider); }
    // Where the players' pages log the operator's merges; called on the thread that built
    // this server. Set before listen().
    void setLog(std::function<void(const QJsonObject&)> writer) { logWriter = std::move(writer); }
    // The key that allows merges of players' names; without it none are taken.
    void setOperatorKey(const QByteArray& key);

    // The intake's delivery of station commands, run on the thread that built this server,
    // and the way to the other services sharing the database (any thread; null: none).
    // `serviceId` is the intake's, as the stations' rows name it. Set before listen().
    void setCommands(const QString& serviceId,
                     std::function<StationCommand::Result(const StationCommand&)> deliver,
                     std::function<StationCommand::Result(const QString&, const StationCommand&,
                                                          std::chrono::milliseconds)>
                         send);
    // Other origins whose pages may send the operator's changes. Set before listen().
    void setOperatorOrigins(const QStringList& origins);

    // Binds and starts serving; false when the address cannot be bound.
    bool listen(const QString& address, int port);
    int port() const { return boundPort; }
    // Ends every stream and waits for the request threads.
    void stop();

    // Called after a write: wakes the streams of those series.
    void notify(const QByteArrayList& ids);

    // What the overlay feed reads through: the pages' read threads, their cache and the board
    // of changes, so that a series read once serves its page and its overlays.
    ReadWorker* readWorker() const { return reader.get(); }
    SeriesCache* seriesCache() const { return cache.get(); }
    const ChangeBoard* changeBoard() const { return &board; }

private:
    void route();
    // Hands a log entry to the thread that built this server, where the service's log is.
    void log(const QJsonObject& entry);
    // The station's row, read on a reader thread.
    OperatorPages::Station station(const QString& name);
    // Takes a stream place for `peer`; false when none is left for it.
    bool takeStream(const std::string& peer);
    void giveStream(const std::string& peer);

    Limits limits;
    JobQueue ownerJobs; // the metrics, read on the thread that built this server
    ChangeBoard board;
    std::unique_ptr<ReadWorker> reader;
    std::unique_ptr<SeriesCache> cache;
    std::unique_ptr<GuardedServer> server;
    std::thread serving;
    std::atomic<bool> servingEnded{false};
    std::mutex streamsMutex;
    int streams = 0;
    std::unordered_map<std::string, int> streamsOf;
    std::atomic<bool> stopping{false};
    std::function<QJsonObject()> metrics;
    std::function<void(const QJsonObject&)> logWriter;
    std::unique_ptr<PlayerPages> players;
    std::unique_ptr<VenuePages> venue;
    std::unique_ptr<OperatorPages> operators;
    std::function<StationCommand::Result(const StationCommand&)> deliverCommand;
    std::map<std::string, std::string> files; // path -> content, read once at construction
    // The overlay pages' copies (overlays/), served read-only under /overlays/.
    std::map<std::string, std::string> overlayFiles;
    int boundPort = 0;
};
