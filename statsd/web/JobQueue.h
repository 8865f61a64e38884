#pragma once

#include <QObject>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class QSocketNotifier;

// Hands jobs from other threads to the thread that created the queue (the one that owns the
// database) and gives the callers their answers. The hand-over uses only a std::mutex, an
// eventfd that wakes the owner's event loop and a std::promise per job, so that every job is
// run and destroyed on the owner's thread and ThreadSanitizer sees all the ordering.
class JobQueue : public QObject
{
public:
    using Job = std::function<std::string()>;

    explicit JobQueue(QObject* parent = nullptr);
    ~JobQueue() override;

    // Any thread: runs `job` on the owner's thread and waits for its answer; nothing when it
    // did not come within `timeout` or the queue closed. A job whose caller has given up by
    // the time its turn comes is dropped, not run.
    std::optional<std::string> run(Job job, std::chrono::milliseconds timeout);
    // Drops the waiting jobs; their callers get nothing at once, later callers too.
    void close();

private:
    struct Entry
    {
        Job job;
        std::chrono::steady_clock::time_point deadline; // its caller gives up then
        std::promise<std::string> answer;
    };

    void drain();

    int wakeFd = -1;
    QSocketNotifier* notifier = nullptr;
    std::mutex mutex;
    std::deque<std::shared_ptr<Entry>> jobs;
    bool closed = false;
};
