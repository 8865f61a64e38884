#pragma once

#include "SeriesState.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QThread>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class SeriesStore;
class QTimer;

// The service's database writes, on a thread of their own with a database connection of
// their own, so that the thread reading the setups' sockets never waits for the database.
// That thread hands over the newest state of each changed series; a hand-off not yet
// taken is replaced by a newer one of the same series (its flags merged), so memory holds
// at most two copies per series (one being written, one waiting) however long the database
// is away. The writer commits
// whatever waits in one transaction, and after a failure keeps it, opens its connection
// again with back-off and writes it with the next batch that succeeds.
class SeriesWriter : public QObject
{
    Q_OBJECT

public:
    // Series held waiting at most: beyond it, closed series' changes are given up, oldest
    // first (open ones are few: the service's connection bound).
    static constexpr int MaxSeriesWaiting = 1024;
    // Arrival times kept for the commit delay figures; beyond it they are merged.
    static constexpr int MaxArrivals = 65536;
    // After a failed write the connection is opened again, first after FirstRetryMs, then
    // twice as late each time up to MaxRetryMs.
    static constexpr int FirstRetryMs = 250;
    static constexpr int MaxRetryMs = 8000;
    // Fresh ids checked against the database ahead of need.
    static constexpr int FreshIds = 64;

    // The state of a series to write, as it was when handed over.
    struct Change
    {
        QByteArray id;
        SeriesState state;
        bool open = true;
        bool rewrite = false;  // games were added or cleared, or nothing of it is stored yet
        qint64 activityMs = 0; // time of the series' last message
        QByteArray token;      // what its setup offers to continue it after a reconnect
        QByteArray continues;  // the earlier series it could not continue, once
    };

    // Messages that arrived at one time (on clock()), for the commit delay figures.
    struct Arrival
    {
        qint64 clockMs = 0;
        int messages = 0;
    };

    // What a setup's offer found in the database: the series to continue, or why not.
    struct Lookup
    {
        bool tokenMatches = false;
        bool found = false;
        SeriesState state;
    };

    SeriesWriter();
    ~SeriesWriter() override; // stops without writing what waits: call finish() first

    // Starts the thread and opens `location` there (creating or migrating the schema);
    // false with errorString() when it cannot.
    bool start(const QString& location);
    QString errorString() const;
    QString kind() const { return storeKind; }

    // PostgreSQL: `changed` gets, on the writer's thread, the ids every service sharing the
    // database wrote, right after each commit. False where the database has no
    // notifications (SQLite).
    bool listen(std::function<void(const QByteArrayList&)> changed);

    // The clock of the arrival times.
    qint64 clockMs() const { return clock.elapsed(); }

    // Hands changes over; never waits for the database.
    void submit(QVector<Change> changes, const QVector<Arrival>& arrivals, quint64 messages);
    // The service's heartbeat: marks these open series alive (and closes stale ones).
    void touch(const QByteArrayList& open);
    // An id no stored series has, or an empty one when none is ready.
    QByteArray takeFreshId();
    // Looks the series up for a setup's offer; `done` runs on the writer's thread.
    void lookUp(const QByteArray& id, const QByteArray& token,
                std::function<void(const Lookup&)> done);

    // Writes what waits, trying again for up to `patienceMs` while the database cannot be
    // reached, and stops the thread. False when something could not be written: then
    // `unwritten` holds those series and `messages` their messages.
    bool finish(int patienceMs, QByteArrayList* unwritten, quint64* messages);

    // Messages written, and the delay from arrival to commit (milliseconds).
    quint64 savedMessages() const;
    struct Latency
    {
        int p50 = 0, p99 = 0, max = 0;
    };
    Latency latency() const;

signals:
    // On the writer's thread: the ids of series whose changes were committed.
    void committed(const QByteArrayList& ids);
    // On the writer's thread: the database failed (first failure of an outage), or takes
    // writes again. Series given up because too many waited (either thread).
    void failed(const QString& detail);
    void recovered();
    void givenUp(const QByteArrayList& ids);

private:
    // All on the writer's thread.
    void drain();
    bool commit();
    void refillIds();
    void backOff();
    static void merge(Change& older, Change&& newer);
    // Drops closed series beyond MaxSeriesWaiting, the longest quiet first; their ids.
    static QByteArrayList giveUpClosed(QHash<QByteArray, Change>& changes);
    void bound();
    // Runs `job` on the writer's thread and waits for it.
    void runThere(const std::function<void()>& job);

    QThread thread;
    QObject* context = nullptr; // lives on the thread: the target of its jobs
    std::unique_ptr<SeriesStore> store;
    QString storeKind;
    QElapsedTimer clock;

    // Handed over, not taken yet.
    mutable std::mutex mutex;
    QHash<QByteArray, Change> handedOver;
    QVector<Arrival> arrivalsHandedOver;
    quint64 messagesHandedOver = 0;
    QByteArrayList aliveIds;
    bool touchWanted = false;
    struct Query
    {
        QByteArray id, token;
        std::function<void(const Lookup&)> done;
    };
    QVector<Query> queries;
    QByteArrayList freshIds;
    std::atomic<bool> wakePosted{false};

    // Taken, not written yet (the writer's thread only).
    QHash<QByteArray, Change> waiting;
    QVector<Arrival> arrivalsWaiting;
    quint64 messagesWaiting = 0;
    QHash<QByteArray, int> savedSamples; // per open series: samples of its current game written
    bool failing = false;
    int retryMs = FirstRetryMs;
    qint64 retryAtMs = 0;
    QTimer* retryTimer = nullptr;
    QString lastError;

    // Figures, read from any thread.
    mutable std::mutex figuresMutex;
    QVector<quint64> latencyHistogram; // one bucket per millisecond, the last for "or more"
    quint64 messagesSaved = 0;
};
