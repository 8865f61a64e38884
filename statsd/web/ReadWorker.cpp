#include "statsd/web/ReadWorker.h"

#include "statsd/storage/DatabaseConnection.h"
#include "statsd/storage/SeriesReader.h"

#include <algorithm>

ReadWorker::ReadWorker(const QString& databaseLocation) : location(databaseLocation)
{
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([this] { run(); });
}

ReadWorker::~ReadWorker()
{
    stop();
}

void ReadWorker::post(Job job, std::chrono::steady_clock::time_point deadline)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!stopping && int(jobs.size()) < MaxWaiting) {
            jobs.push_back({std::move(job), deadline});
            wake.notify_one();
            return;
        }
    }
    job(nullptr);
}

void ReadWorker::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

void ReadWorker::run()
{
    using Clock = std::chrono::steady_clock;
    // The connection belongs to this thread: Qt SQL connections are used where they were
    // opened. The reader's statements go before it.
    DatabaseConnection connection;
    bool usable = connection.open(location, false);
    SeriesReader reader(&connection);
    auto backOff = std::chrono::milliseconds(250);
    Clock::time_point retryAt = Clock::now(); // a failed first open is tried again at once
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            if (stopping) {
                for (Entry& left : jobs)
                    left.job(nullptr);
                jobs.clear();
                return;
            }
            entry = std::move(jobs.front());
            jobs.pop_front();
        }
        Clock::time_point now = Clock::now();
        if (!usable && now < retryAt && entry.deadline > retryAt) {
            // The caller can wait for the next try: a short outage costs a delay, not a 503.
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_until(lock, retryAt, [this] { return stopping; });
            now = Clock::now();
        }
        if (!usable && now >= retryAt) {
            reader.forgetStatements();
            usable = connection.reopen();
            backOff = usable ? std::chrono::milliseconds(250)
                             : std::min(backOff * 2, std::chrono::milliseconds(8000));
            retryAt = now + backOff;
        }
        if (!usable || now >= entry.deadline) {
            entry.job(nullptr);
            continue;
        }
        if (!entry.job(&reader)) {
            usable = false;
            retryAt = Clock::now(); // the first retry at once: a restart is often quick
        }
    }
}
