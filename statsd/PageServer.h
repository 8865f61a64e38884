#pragma once

#include "ChangeBoard.h"
#include "JobQueue.h"

#include <QByteArrayList>
#include <QJsonObject>
#include <QObject>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}
class SeriesStore;

// The service's web side on its own threads: the list of series, each series' page with
// its live stream, the JSON API and the pages' own files. Its threads never touch the
// database: each request hands a small job to the thread that owns the store and waits for
// the answer. That thread tells it which series changed through notify().
class PageServer
{
public:
    // Request threads: a live page holds one for as long as it is open.
    static constexpr int Threads = 32;
    // Live streams at once; the threads left over serve everything else.
    static constexpr int MaxStreams = 24;
    // How long a request waits for the store's thread before answering 503.
    static constexpr int StoreTimeoutMs = 5000;
    // A stream looks for changes made by other services sharing the database this often,
    // and sends a comment line when nothing changed, which also finds closed pages.
    static constexpr int PollMs = 2000;

    // Built on the thread that owns `store` (not owned); requests use it on that thread only.
    explicit PageServer(SeriesStore* store);
    ~PageServer(); // stops

    // What /api/metrics answers; called on the store's thread. Set before listen().
    void setMetrics(std::function<QJsonObject()> provider) { metrics = std::move(provider); }

    // Binds and starts serving; false when the address cannot be bound.
    bool listen(const QString& address, int port);
    int port() const { return boundPort; }
    // Ends every stream and waits for the request threads.
    void stop();

    // Called on the store's thread after a write: wakes the streams of those series.
    void notify(const QByteArrayList& ids);

private:
    void route();
    // Runs `job` on the store's thread; nothing when it did not answer in time.
    std::optional<std::string> ask(std::function<std::string()> job);
    std::optional<std::string> seriesJson(const std::string& id);

    SeriesStore* store;
    JobQueue storeJobs; // runs the requests' database work on the store's thread
    std::unique_ptr<httplib::Server> server;
    std::thread serving;
    std::atomic<bool> servingEnded{false};
    ChangeBoard board;
    std::atomic<int> streams{0};
    std::atomic<bool> stopping{false};
    std::function<QJsonObject()> metrics;
    std::map<std::string, std::string> files; // path -> content, read once at construction
    int boundPort = 0;
};
