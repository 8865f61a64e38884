#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class SeriesReader;

// The pages' reads on threads of their own, each with a database connection of its own, so
// that no request ever waits on, or delays, the thread that takes the setups' streams and
// writes. Several threads, so that a database some milliseconds away serves reads side by
// side. Jobs wait in a bounded queue; one whose caller has given up by the time its turn
// comes is not run. After a failed read a connection is opened again, with back-off.
class ReadWorker
{
public:
    // A job gets the reader, or null when it cannot run: its deadline passed, the database
    // cannot be reached, or the worker is stopping. It returns false when the database
    // failed it. A job whose read fails may reconnect the reader and try once more before
    // it answers (SeriesReader::reconnect): the first read after a restart of the database
    // finds its connection broken.
    using Job = std::function<bool(SeriesReader* reader)>;

    static constexpr int MaxWaiting = 256;
    static constexpr int Threads = 4;

    explicit ReadWorker(const QString& location);
    ~ReadWorker(); // stops

    // Queues `job`; when the queue is full or stopped, runs it at once with a null store.
    void post(Job job, std::chrono::steady_clock::time_point deadline);
    void stop();

private:
    struct Entry
    {
        Job job;
        std::chrono::steady_clock::time_point deadline;
    };

    void run();

    QString location;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Entry> jobs;
    bool stopping = false;
    std::vector<std::thread> threads;
};
