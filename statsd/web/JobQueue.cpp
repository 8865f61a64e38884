/*
 * Lets a thread run a job on the thread that owns the queue and block for the answer. run() queues
 * an entry and writes to the eventfd; the owner's event loop then calls drain(), which runs the
 * job and fulfils the promise run() is waiting on. A broken promise, from close() or an expired
 * deadline, reads as no answer.
 */
#include "statsd/web/JobQueue.h"

#include <QSocketNotifier>
#include <sys/eventfd.h>
#include <unistd.h>

JobQueue::JobQueue(QObject* parent) : QObject(parent)
{
    // Non-blocking, so a read in drain() that finds nothing can't stall the event loop.
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    notifier = new QSocketNotifier(wakeFd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &JobQueue::drain);
}

JobQueue::~JobQueue()
{
    close();
    // The notifier goes before the descriptor it watches is closed.
    delete notifier;
    ::close(wakeFd);
}

std::optional<std::string> JobQueue::run(Job job, std::chrono::milliseconds timeout)
{
    auto entry = std::make_shared<Entry>();
    entry->job = std::move(job);
    entry->deadline = std::chrono::steady_clock::now() + timeout;
    std::future<std::string> answer = entry->answer.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed)
            return std::nullopt;
        jobs.push_back(entry);
    }
    entry.reset(); // the queue holds the only reference: the job ends on the owner's thread
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    // No answer doesn't prove the job didn't run: one started just before its deadline still
    // finishes, and its result is discarded.
    if (answer.wait_for(timeout) != std::future_status::ready)
        return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) { // dropped by close()
        return std::nullopt;
    }
}

void JobQueue::close()
{
    std::deque<std::shared_ptr<Entry>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        dropped.swap(jobs);
    }
    // Destroying the entries breaks their promises: the waiting callers return at once.
}

void JobQueue::drain()
{
    quint64 count = 0;
    // One read resets the counter however many writes it gathered, so the loop below must empty
    // the queue, not take one job per wake.
    [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
    for (;;) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (jobs.empty())
                return;
            entry = jobs.front();
            jobs.pop_front();
        }
        if (std::chrono::steady_clock::now() >= entry->deadline)
            continue; // its promise breaks unanswered; nobody waits for it any more
        entry->answer.set_value(entry->job());
    }
}
