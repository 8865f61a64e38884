// The writer's thread: what the intake hands over, written without the intake ever waiting.
#include "statsd/storage/SeriesWriter.h"

#include "statsd/storage/DatabaseConnection.h"
#include "statsd/storage/Schema.h"
#include "statsd/storage/SeriesReader.h"
#include "statsd/storage/SeriesStore.h"

#include <QDateTime>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QThread>

namespace {

// Draws 8 characters out of 62, so two ids can coincide: refillIds() asks the database which of
// its candidates are already stored before handing them out.
QByteArray randomId()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray text;
    // sizeof counts the closing zero byte of the literal; the - 1 keeps it from being drawn.
    for (int i = 0; i < 8; ++i)
        text.append(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return text;
}

} // namespace

SeriesWriter::SeriesWriter()
{
    clock.start();
    // One counter per millisecond from 0 to 10000. The last one also takes everything slower.
    latencyHistogram.resize(10001);
}

SeriesWriter::~SeriesWriter()
{
    stop();
}

// Ends the thread without promising a last write: a stop seen while waiting still gets one
// drain(), a stop set during a drain() gets none. finish() is the call that insists on writing. A
// second call finds nothing to join and returns.
void SeriesWriter::stop()
{
    if (!thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    thread.join();
}

void SeriesWriter::wakeUp()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The flag, not the notification, is what counts: the wait in run() goes back to sleep
        // unless its condition holds.
        woken = true;
    }
    wake.notify_all();
}

// Runs a job on the writer's thread, where the connection, the store and `waiting` are used, and
// blocks until it is done. The loop of run() must be going, and the caller must be another thread:
// the writer's own would wait for itself.
void SeriesWriter::runThere(std::function<void()> job)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back([&] {
            job();
            done.set_value();
        });
    }
    wake.notify_all();
    finished.wait();
}

// Returns once the thread has opened and migrated the database, or failed to. After a failure the
// thread is joined here, so stop() and finish() find nothing running.
bool SeriesWriter::start(const QString& location,
                         std::function<void(const QByteArrayList&)> committed)
{
    // Set before the thread exists, so commit() can read it there without a lock.
    onCommitted = std::move(committed);
    std::promise<bool> opened;
    std::future<bool> result = opened.get_future();
    thread = std::thread([this, location, &opened] { run(location, &opened); });
    if (result.get())
        return true;
    thread.join();
    return false;
}

// The thread's body: opens the database, reports the outcome through `opened`, then loops over
// jobs, waiting and drain() until stopping. The mutex is held only between these steps, never
// during database work, so submit() does not wait for a slow write.
void SeriesWriter::run(const QString& location, std::promise<bool>* opened)
{
    // The thread's own event loop: PostgreSQL's notifications reach the driver through it.
    QEventLoop events;
    connection = std::make_unique<DatabaseConnection>();
    if (!connection->open(location, true) || !Schema::migrate(*connection)) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastError = connection->errorString();
        }
        connection.reset();
        opened->set_value(false);
        return;
    }
    store = std::make_unique<SeriesStore>(connection.get());
    store->setServiceId(serviceId);
    reader = std::make_unique<SeriesReader>(connection.get());
    storeKind = store->kind();
    // Before the start is reported, so that takeFreshId() has checked ids to give from the first
    // call, if the look-up succeeds.
    refillIds();
    opened->set_value(true);

    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        while (!jobs.empty()) {
            std::vector<std::function<void()>> now;
            // Jobs run from a swapped-out list with the mutex released: the one of finish() calls
            // drain(), which locks it itself. The outer loop then picks up jobs added meanwhile.
            now.swap(jobs);
            lock.unlock();
            for (const auto& job : now)
                job();
            lock.lock();
        }
        if (stopping)
            break;
        // Woken by work; else in time for the next retry, or the next look for other
        // services' notifications.
        qint64 waitMs = 3600 * 1000;
        if (listening)
            waitMs = NotificationPollMs;
        // The extra millisecond makes the wait end after the retry time, not just before it, where
        // drain() would turn back. A retry due in 500 ms waits 501.
        if (failing)
            waitMs = qMin(waitMs, qMax<qint64>(0, retryAtMs - clock.elapsed()) + 1);
        wake.wait_for(lock, std::chrono::milliseconds(waitMs),
                      [this] { return woken || stopping || !jobs.empty(); });
        // Cleared before drain() and under the lock: work handed over during the drain sets it
        // again, and the next wait ends at once.
        woken = false;
        lock.unlock();
        events.processEvents();
        drain();
        lock.lock();
    }
    lock.unlock();
    // The statements go before their connection.
    reader.reset();
    store.reset();
    connection.reset();
}

QString SeriesWriter::errorString() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastError;
}

bool SeriesWriter::listen(std::function<void(const QByteArrayList&)> changed)
{
    bool result = false;
    // `listening` is set on the writer's thread, which reads it for its next wait and from then on
    // wakes every NotificationPollMs.
    runThere([&] { result = listening = store->listen(std::move(changed)); });
    return result;
}

// Folds a newer change of the same series into one not written yet. The newer state replaces the
// older whole, but two things stick: a rewrite still owed (true, then false, stays true), since a
// plain write stores the current game alone, and a link to an earlier series, which the newer
// change may not repeat.
void SeriesWriter::merge(Change& older, Change&& newer)
{
    const bool rewrite = older.rewrite || newer.rewrite;
    QByteArray continues = newer.continues.isEmpty() ? older.continues : newer.continues;
    older = std::move(newer);
    older.rewrite = rewrite;
    older.continues = std::move(continues);
}

// Called by the intake: merges the changes by series id into what the thread has not taken yet,
// and returns without touching the database.
void SeriesWriter::submit(QVector<Change> changes, const QVector<Arrival>& arrivals,
                          quint64 messages)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (Change& change : changes) {
            const auto it = handedOver.find(change.id);
            if (it == handedOver.end())
                handedOver.insert(change.id, std::move(change));
            else
                merge(*it, std::move(change));
        }
        for (const Arrival& arrival : arrivals) {
            // A long outage: later arrivals count with the last kept one.
            if (arrivalsHandedOver.size() < MaxArrivals)
                arrivalsHandedOver.append(arrival);
            else
                arrivalsHandedOver.last().messages += arrival.messages;
        }
        messagesHandedOver += messages;
        // A write that hangs (no answer, no error) takes nothing for a while: the same bound.
        const QByteArrayList dropped = giveUpClosed(handedOver);
        // Appended directly, because report() would lock the mutex already held here.
        if (!dropped.isEmpty())
            reports.append({Report::Kind::GivenUp, QString(), dropped});
        woken = true;
    }
    wake.notify_all();
}

// Replaces the list of a touch not yet taken; only the newest counts. An empty list is still a
// touch: the store then closes stale series all the same.
void SeriesWriter::touch(const QByteArrayList& open)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        aliveIds = open;
        touchWanted = true;
        woken = true;
    }
    wake.notify_all();
}

// Gives a checked id without waiting for the database, or an empty one when the stock has run out.
// Below half the stock the thread is woken to refill it: if FreshIds were 100, from 49 left.
QByteArray SeriesWriter::takeFreshId()
{
    QByteArray id;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!freshIds.isEmpty())
            id = freshIds.takeLast();
        if (freshIds.size() >= FreshIds / 2)
            return id;
    }
    // Outside the block above, since wakeUp() locks the same mutex.
    wakeUp();
    return id;
}

// Queues the question; the answer comes later through takeAnswers(), under the same ticket.
void SeriesWriter::lookUp(quint64 ticket, const QByteArray& id, const QByteArray& token)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queries.append({ticket, id, token});
        woken = true;
    }
    wake.notify_all();
}

QVector<SeriesWriter::Lookup> SeriesWriter::takeAnswers()
{
    std::lock_guard<std::mutex> lock(mutex);
    QVector<Lookup> taken;
    taken.swap(answers);
    return taken;
}

QVector<SeriesWriter::Report> SeriesWriter::takeReports()
{
    std::lock_guard<std::mutex> lock(mutex);
    QVector<Report> taken;
    taken.swap(reports);
    return taken;
}

// For callers that do not hold the mutex, which is locked here.
void SeriesWriter::report(Report::Kind kind, const QString& detail, const QByteArrayList& ids,
                          int count)
{
    std::lock_guard<std::mutex> lock(mutex);
    reports.append({kind, detail, ids, count});
}

// One round of work on the writer's thread: take what was handed over, answer look-ups, reconnect
// if need be, write, touch, refill the ids. A failed step ends the round, and `waiting` keeps its
// changes for the next one.
void SeriesWriter::drain()
{
    bool touching = false;
    QByteArrayList alive;
    QVector<Query> asked;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = handedOver.begin(); it != handedOver.end(); ++it) {
            // What already waits is from an earlier round, so it is the older side of the merge.
            const auto old = waiting.find(it.key());
            if (old == waiting.end())
                waiting.insert(it.key(), std::move(*it));
            else
                merge(*old, std::move(*it));
        }
        handedOver.clear();
        for (const Arrival& arrival : qAsConst(arrivalsHandedOver)) {
            if (arrivalsWaiting.size() < MaxArrivals)
                arrivalsWaiting.append(arrival);
            else
                arrivalsWaiting.last().messages += arrival.messages;
        }
        arrivalsHandedOver.clear();
        messagesWaiting += messagesHandedOver;
        messagesHandedOver = 0;
        touching = touchWanted;
        touchWanted = false;
        alive = aliveIds;
        asked.swap(queries);
    }
    bound();

    // The offers first: a setup waits for the answer, and they only read.
    for (const Query& query : qAsConst(asked)) {
        Lookup lookup;
        lookup.ticket = query.ticket;
        lookup.id = query.id;
        // During an outage the answer is an immediate no, so that a setup is not kept waiting for
        // the database.
        lookup.tokenMatches = !failing && store->tokenMatches(query.id, query.token);
        if (lookup.tokenMatches) {
            QJsonObject stored;
            lookup.found = reader->series(query.id, QDateTime::currentMSecsSinceEpoch(), &stored) ==
                           SeriesReader::Read::Found;
            if (lookup.found)
                lookup.state = SeriesState::fromStored(stored);
            const SeriesReader::Ignored ignored = reader->ignored();
            if (ignored.rows > 0)
                report(Report::Kind::Ignored, ignored.first, {query.id}, ignored.rows);
        }
        // Locked only now, as report() above takes the same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        answers.append(lookup);
    }

    if (failing) {
        // The connection may be gone for good (a restarted server, a terminated backend):
        // open it again, not more often than the back-off allows.
        if (clock.elapsed() < retryAtMs)
            return; // the thread wakes in time for it
        // The reader shares the store's connection, so its statements must go before that is
        // closed and opened again.
        reader->forgetStatements();
        if (!store->reopen()) {
            // Only a failed reopening doubles the delay, up to MaxRetryMs: 1000 ms would become
            // 2000. When the connection opens but a write fails, the same delay is used again.
            retryMs = qMin(retryMs * 2, MaxRetryMs);
            backOff();
            return;
        }
    }
    // Before the touch, which only updates rows: a series new in this round has its row by then.
    if (!waiting.isEmpty() && !commit())
        return;
    if (touching && !store->touch(alive, QDateTime::currentMSecsSinceEpoch())) {
        backOff();
        return;
    }
    // Reached only after the reopening and every write of this round went through, so an outage
    // ends with proof that the database works.
    if (failing) {
        failing = false;
        retryMs = FirstRetryMs;
        report(Report::Kind::Recovered, QString());
    }
    refillIds();
}

void SeriesWriter::backOff()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastError = store->errorString();
    }
    // Once per outage: `failing` is still false only at its first error.
    if (!failing)
        report(Report::Kind::Failed, store->errorString());
    failing = true;
    retryAtMs = clock.elapsed() + retryMs;
}

// Writes everything waiting as one batch, and only after success moves the bookkeeping on, so a
// failed batch can be repeated unchanged.
bool SeriesWriter::commit()
{
    QVector<SeriesStore::Change> changes;
    changes.reserve(waiting.size());
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        SeriesStore::Change change;
        change.id = it.key();
        // Points into `waiting`, which must stay untouched until the changes are used for the last
        // time, below.
        change.state = &it->state;
        change.open = it->open;
        change.rewrite = it->rewrite;
        change.activityMs = it->activityMs;
        // Samples are counted from the game's first: those dropped at the bound since the last
        // write moved the rest to the front.
        const SeriesState::GameRecord& current = it->state.currentGame();
        const qint64 written = it->rewrite ? 0 : savedSamples.value(it.key());
        // With 50 samples written, 20 dropped since the game began and 40 held, the first unsaved
        // one is at 50 - 20 = 30. The total is 60, more than 50, so stored samples are trimmed
        // too.
        change.firstSample = int(qMax<qint64>(0, written - current.droppedSamples));
        change.trimmed =
            current.droppedSamples > 0 && written < current.droppedSamples + current.samples.size();
        change.token = it->token;
        change.continues = it->continues;
        change.peer = it->peer;
        // Empty for a series with no station saved. After a rename from A to B this is A, and the
        // store lets its row go.
        const QString former = savedStations.value(it.key());
        if (former != it->state.station())
            change.formerStation = former;
        changes.append(change);
    }
    if (!store->save(changes, QDateTime::currentMSecsSinceEpoch())) {
        // Everything stays waiting and goes with the next batch.
        backOff();
        return false;
    }
    QByteArrayList ids;
    ids.reserve(changes.size());
    for (const SeriesStore::Change& change : qAsConst(changes)) {
        ids.append(change.id);
        if (!change.continues.isEmpty()) // linked to it: its page changes too
            ids.append(change.continues);
        const SeriesState::GameRecord& current = change.state->currentGame();
        if (change.open) {
            // Dropped samples are included, so the count keeps growing while the held list stays
            // bounded.
            savedSamples[change.id] = current.droppedSamples + current.samples.size();
            if (!change.state->station().isEmpty())
                savedStations[change.id] = change.state->station();
        } else {
            // A closed series is forgotten, which keeps both tables from growing with every series
            // ever written.
            savedSamples.remove(change.id);
            savedStations.remove(change.id);
        }
    }
    waiting.clear();
    const qint64 committedMs = clock.elapsed();
    {
        std::lock_guard<std::mutex> lock(figuresMutex);
        // A message committed 12500 ms after its arrival counts in the last slot, 10000.
        for (const Arrival& arrival : qAsConst(arrivalsWaiting))
            latencyHistogram[int(
                qMin<qint64>(committedMs - arrival.clockMs, latencyHistogram.size() - 1))] +=
                quint64(arrival.messages);
        messagesSaved += messagesWaiting;
    }
    arrivalsWaiting.clear();
    messagesWaiting = 0;
    // Runs on the writer's thread with no mutex held.
    if (onCommitted)
        onCommitted(ids);
    return true;
}

// Drops closed series, least recently active first, until MaxSeriesWaiting is met. Open ones are
// never dropped, so many of them can still exceed the bound. With a bound of 100, 103 waiting and
// 5 of them closed, the 3 oldest closed ones go. The caller guards the table.
QByteArrayList SeriesWriter::giveUpClosed(QHash<QByteArray, Change>& changes)
{
    QByteArrayList dropped;
    if (changes.size() <= MaxSeriesWaiting)
        return dropped;
    QVector<QPair<qint64, QByteArray>> closed;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (!it->open)
            closed.append({it->activityMs, it.key()});
    }
    std::sort(closed.begin(), closed.end());
    for (const auto& entry : qAsConst(closed)) {
        if (changes.size() <= MaxSeriesWaiting)
            break;
        changes.remove(entry.second);
        dropped.append(entry.second);
    }
    return dropped;
}

void SeriesWriter::bound()
{
    const QByteArrayList dropped = giveUpClosed(waiting);
    // Without a count, a later write of that series starts again from its first held sample.
    for (const QByteArray& id : dropped)
        savedSamples.remove(id);
    if (!dropped.isEmpty())
        report(Report::Kind::GivenUp, QString(), dropped);
}

// Tops up the stock once it is below half. The database is asked with the mutex released, so
// takeFreshId() is not held up.
void SeriesWriter::refillIds()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (freshIds.size() >= FreshIds / 2)
            return;
    }
    QByteArrayList candidates;
    for (int i = 0; i < FreshIds; ++i)
        candidates.append(randomId());
    QByteArrayList taken;
    if (!store->existing(candidates, &taken))
        return; // the database cannot say: the ids stay unchecked until it can
    std::lock_guard<std::mutex> lock(mutex);
    for (const QByteArray& id : qAsConst(candidates)) {
        // A full set of candidates joins what is left, so the size is checked for each: with 40 of
        // 100 left, at most 60 are added.
        if (!taken.contains(id) && freshIds.size() < FreshIds)
            freshIds.append(id);
    }
}

// Drains until nothing waits or the patience is over, then stops the thread. The time is checked
// between rounds: there is always one attempt, and a slow one can overrun. The two results are
// filled only when something stayed unwritten.
bool SeriesWriter::finish(int patienceMs, QByteArrayList* unwritten, quint64* messages)
{
    if (!thread.joinable())
        return true;
    bool written = false;
    runThere([&] {
        QElapsedTimer waited;
        waited.start();
        retryAtMs = 0; // no back-off now: the service is ending
        for (;;) {
            drain();
            written = waiting.isEmpty();
            if (written || waited.elapsed() >= patienceMs)
                break;
            QThread::msleep(100);
            retryAtMs = 0;
        }
        if (!written) {
            *unwritten = waiting.keys();
            *messages = messagesWaiting;
        }
    });
    stop();
    return written;
}

quint64 SeriesWriter::savedMessages() const
{
    std::lock_guard<std::mutex> lock(figuresMutex);
    return messagesSaved;
}

// Reads the percentiles off the histogram. It has its own mutex, so this walk does not delay
// submit().
SeriesWriter::Latency SeriesWriter::latency() const
{
    std::lock_guard<std::mutex> lock(figuresMutex);
    quint64 total = 0;
    for (quint64 count : latencyHistogram)
        total += count;
    // The first millisecond by which the given share of messages was saved. With one message at 3
    // ms and one at 8, p50 needs 1 and gives 3, p99 needs 1.98 and gives 8. With none at all it
    // gives 0.
    auto percentile = [&](double share) {
        quint64 seen = 0;
        for (int ms = 0; ms < latencyHistogram.size(); ++ms) {
            seen += latencyHistogram[ms];
            if (seen > 0 && double(seen) >= share * double(total))
                return ms;
        }
        return 0;
    };
    Latency result;
    result.p50 = percentile(0.5);
    result.p99 = percentile(0.99);
    for (int ms = 0; ms < latencyHistogram.size(); ++ms) {
        // The last slot in use wins; 10000 means that long or longer.
        if (latencyHistogram[ms])
            result.max = ms;
    }
    return result;
}
