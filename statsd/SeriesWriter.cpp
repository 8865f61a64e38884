#include "SeriesWriter.h"

#include "SeriesStore.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTimer>

namespace {

QByteArray randomId()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray text;
    for (int i = 0; i < 8; ++i)
        text.append(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return text;
}

} // namespace

SeriesWriter::SeriesWriter()
{
    clock.start();
    latencyHistogram.resize(10001);
    thread.setObjectName(QStringLiteral("writer"));
}

SeriesWriter::~SeriesWriter()
{
    if (thread.isRunning()) {
        runThere([this] {
            delete retryTimer;
            retryTimer = nullptr;
            store.reset();
        });
        thread.quit();
        thread.wait();
    }
    delete context;
}

void SeriesWriter::runThere(const std::function<void()>& job)
{
    QMetaObject::invokeMethod(context, job, Qt::BlockingQueuedConnection);
}

bool SeriesWriter::start(const QString& location)
{
    context = new QObject;
    context->moveToThread(&thread);
    thread.start();
    bool opened = false;
    runThere([&] {
        store = std::make_unique<SeriesStore>();
        opened = store->open(location);
        storeKind = store->kind();
        retryTimer = new QTimer(context);
        retryTimer->setSingleShot(true);
        connect(retryTimer, &QTimer::timeout, context, [this] { drain(); });
        if (opened)
            refillIds();
        else
            lastError = store->errorString();
    });
    return opened;
}

QString SeriesWriter::errorString() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastError;
}

bool SeriesWriter::listen(std::function<void(const QByteArrayList&)> changed)
{
    bool listening = false;
    runThere([&] { listening = store->listen(std::move(changed)); });
    return listening;
}

void SeriesWriter::merge(Change& older, Change&& newer)
{
    const bool rewrite = older.rewrite || newer.rewrite;
    QByteArray continues = newer.continues.isEmpty() ? older.continues : newer.continues;
    older = std::move(newer);
    older.rewrite = rewrite;
    older.continues = std::move(continues);
}

void SeriesWriter::submit(QVector<Change> changes, const QVector<Arrival>& arrivals,
                          quint64 messages)
{
    QByteArrayList dropped;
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
        dropped = giveUpClosed(handedOver);
    }
    if (!dropped.isEmpty())
        emit givenUp(dropped);
    if (!wakePosted.exchange(true))
        QMetaObject::invokeMethod(
            context, [this] { drain(); }, Qt::QueuedConnection);
}

void SeriesWriter::touch(const QByteArrayList& open)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        aliveIds = open;
        touchWanted = true;
    }
    if (!wakePosted.exchange(true))
        QMetaObject::invokeMethod(
            context, [this] { drain(); }, Qt::QueuedConnection);
}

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
    if (!wakePosted.exchange(true))
        QMetaObject::invokeMethod(
            context, [this] { drain(); }, Qt::QueuedConnection);
    return id;
}

void SeriesWriter::lookUp(const QByteArray& id, const QByteArray& token,
                          std::function<void(const Lookup&)> done)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        queries.append({id, token, std::move(done)});
    }
    if (!wakePosted.exchange(true))
        QMetaObject::invokeMethod(
            context, [this] { drain(); }, Qt::QueuedConnection);
}

void SeriesWriter::drain()
{
    wakePosted = false;
    bool touching = false;
    QByteArrayList alive;
    QVector<Query> asked;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = handedOver.begin(); it != handedOver.end(); ++it) {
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
        lookup.tokenMatches = !failing && store->tokenMatches(query.id, query.token);
        if (lookup.tokenMatches) {
            QJsonObject stored;
            lookup.found = store->series(query.id, QDateTime::currentMSecsSinceEpoch(), &stored) ==
                           SeriesStore::Read::Found;
            if (lookup.found)
                lookup.state = SeriesState::fromStored(stored);
        }
        query.done(lookup);
    }

    if (failing) {
        // The connection may be gone for good (a restarted server, a terminated backend):
        // open it again, not more often than the back-off allows.
        if (clock.elapsed() < retryAtMs) {
            if (!retryTimer->isActive())
                retryTimer->start(int(retryAtMs - clock.elapsed()) + 1);
            return;
        }
        if (!store->reopen()) {
            retryMs = qMin(retryMs * 2, MaxRetryMs);
            backOff();
            return;
        }
    }
    if (!waiting.isEmpty() && !commit())
        return;
    if (touching && !store->touch(alive, QDateTime::currentMSecsSinceEpoch())) {
        backOff();
        return;
    }
    if (failing) {
        failing = false;
        retryMs = FirstRetryMs;
        emit recovered();
    }
    refillIds();
}

void SeriesWriter::backOff()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastError = store->errorString();
    }
    if (!failing)
        emit failed(store->errorString());
    failing = true;
    retryAtMs = clock.elapsed() + retryMs;
    retryTimer->start(retryMs);
}

bool SeriesWriter::commit()
{
    QVector<SeriesStore::Change> changes;
    changes.reserve(waiting.size());
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it) {
        SeriesStore::Change change;
        change.id = it.key();
        change.state = &it->state;
        change.open = it->open;
        change.rewrite = it->rewrite;
        change.activityMs = it->activityMs;
        change.firstSample = it->rewrite ? 0 : savedSamples.value(it.key());
        change.token = it->token;
        change.continues = it->continues;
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
        if (change.open)
            savedSamples[change.id] = change.state->currentGame().samples.size();
        else
            savedSamples.remove(change.id);
    }
    waiting.clear();
    const qint64 committedMs = clock.elapsed();
    {
        std::lock_guard<std::mutex> lock(figuresMutex);
        for (const Arrival& arrival : qAsConst(arrivalsWaiting))
            latencyHistogram[int(
                qMin<qint64>(committedMs - arrival.clockMs, latencyHistogram.size() - 1))] +=
                quint64(arrival.messages);
        messagesSaved += messagesWaiting;
    }
    arrivalsWaiting.clear();
    messagesWaiting = 0;
    emit committed(ids);
    return true;
}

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
    for (const QByteArray& id : dropped)
        savedSamples.remove(id);
    if (!dropped.isEmpty())
        emit givenUp(dropped);
}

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
        if (!taken.contains(id) && freshIds.size() < FreshIds)
            freshIds.append(id);
    }
}

bool SeriesWriter::finish(int patienceMs, QByteArrayList* unwritten, quint64* messages)
{
    if (!thread.isRunning())
        return true;
    bool written = false;
    runThere([&] {
        retryTimer->stop();
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            drain();
            retryTimer->stop();
            written = !failing && waiting.isEmpty();
            if (written || waited.elapsed() >= patienceMs)
                break;
            QThread::msleep(100);
            retryAtMs = 0; // no back-off now: the service is ending
        }
        if (!written) {
            *unwritten = waiting.keys();
            *messages = messagesWaiting;
        }
        delete retryTimer;
        retryTimer = nullptr;
        store.reset();
    });
    thread.quit();
    thread.wait();
    return written;
}

quint64 SeriesWriter::savedMessages() const
{
    std::lock_guard<std::mutex> lock(figuresMutex);
    return messagesSaved;
}

SeriesWriter::Latency SeriesWriter::latency() const
{
    std::lock_guard<std::mutex> lock(figuresMutex);
    quint64 total = 0;
    for (quint64 count : latencyHistogram)
        total += count;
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
        if (latencyHistogram[ms])
            result.max = ms;
    }
    return result;
}
