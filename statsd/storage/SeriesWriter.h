// The writer's thread: what the intake hands over, written without the intake ever waiting.
#pragma once

#include "statsd/intake/SeriesState.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QHash>
#include <QVector>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DatabaseConnection;
class SeriesReader;
class SeriesStore;

// The service's database writes, on a thread of their own with a database connection of
// their own, so that the thread reading the setups' sockets never waits for the database.
// That thread hands over the newest state of each changed series; a hand-off not yet
// taken is replaced by a newer one of the same series (its flags merged), so memory holds
// at most two copies per series (one being written, one waiting) however long the database
// is away. The writer commits whatever waits in one transaction, and after a failure keeps
// it, opens its connection again with back-off and writes it with the next batch that
// succeeds. The threads meet only through this class's mutex: no Qt event crosses between
// them, and answers go back by being asked for (takeAnswers(), takeReports()).
class SeriesWriter
{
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
    // While listening for other services' changes, how often the thread looks for them.
    static constexpr int NotificationPollMs = 20;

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
        QString peer;          // the address its connection comes from, while open
    };

    // Messages that arrived at one time (on clockMs()), for the commit delay figures.
    struct Arrival
    {
        qint64 clockMs = 0;
        int messages = 0;
    };

    // What a setup's offer found in the database: the series to continue, or why not.
    struct Lookup
    {
        quint64 ticket = 0; // as asked
        QByteArray id;
        bool tokenMatches = false;
        bool found = false;
        SeriesState state;
    };

    // What the service's log should say of the writer.
    struct Report
    {
        enum class Kind
        {
            Failed,    // the first failure of an outage
            Recovered, // writing again
            GivenUp,   // too many series waited: these were dropped
            Ignored,   // stored rows a setup's offer read were left out (count, the first)
        };
        Kind kind = Kind::Failed;
        QString detail;
        QByteArrayList ids;
        int count = 0;
    };

    SeriesWriter();
    ~SeriesWriter(); // stops without writing what waits: call finish() first

    // The id of the service whose series these are, written with its stations' rows. Set
    // before start().
    void setServiceId(const QString& id) { serviceId = id; }

    // Starts the thread and opens `location` there (creating or migrating the schema);
    // false with errorString() when it cannot. `committed` runs on the writer's thread with
    // the ids of the series each commit wrote.
    bool start(const QString& location, std::function<void(const QByteArrayList&)> committed);
    QString errorString() const;
    QString kind() const { return storeKind; }

    // PostgreSQL: `changed` gets, on the writer's thread, the ids every other service
    // sharing the database wrote, right after each commit. False where the database has no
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
    // Looks the series up for a setup's offer; the answer comes from takeAnswers().
    void lookUp(quint64 ticket, const QByteArray& id, const QByteArray& token);
    QVector<Lookup> takeAnswers();
    QVector<Report> takeReports();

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

private:
    // All on the writer's thread.
    void run(const QString& location, std::promise<bool>* opened);
    void drain();
    bool commit();
    void refillIds();
    void backOff();
    void report(Report::Kind kind, const QString& detail, const QByteArrayList& ids = {},
                int count = 0);
    static void merge(Change& older, Change&& newer);
    // Drops closed series beyond MaxSeriesWaiting, the longest quiet first; their ids.
    static QByteArrayList giveUpClosed(QHash<QByteArray, Change>& changes);
    void bound();
    // Runs `job` on the writer's thread and waits for it.
    void runThere(std::function<void()> job);
    void wakeUp();
    void stop();

    std::thread thread;
    // The writer's connection, and the writes and reads on it (destroyed in reverse order).
    std::unique_ptr<DatabaseConnection> connection;
    std::unique_ptr<SeriesStore> store;
    std::unique_ptr<SeriesReader> reader;
    std::function<void(const QByteArrayList&)> onCommitted;
    QString storeKind; // set before start() returns
    QString serviceId;
    bool listening = false;
    QElapsedTimer clock;

    // Handed over, not taken yet; and what goes back.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    bool stopping = false;
    std::vector<std::function<void()>> jobs;
    QHash<QByteArray, Change> handedOver;
    QVector<Arrival> arrivalsHandedOver;
    quint64 messagesHandedOver = 0;
    QByteArrayList aliveIds;
    bool touchWanted = false;
    struct Query
    {
        quint64 ticket;
        QByteArray id, token;
    };
    QVector<Query> queries;
    QVector<Lookup> answers;
    QVector<Report> reports;
    QByteArrayList freshIds;
    QString lastError;

    // Taken, not written yet (the writer's thread only).
    QHash<QByteArray, Change> waiting;
    QVector<Arrival> arrivalsWaiting;
    quint64 messagesWaiting = 0;
    // Per open series: the samples of its current game written, counted from the game's first
    // sample (those dropped at SeriesState::MaxSamples included).
    QHash<QByteArray, qint64> savedSamples;
    // Per open series: the station its last write named, so that a renamed station's row is
    // let go.
    QHash<QByteArray, QString> savedStations;
    bool failing = false;
    int retryMs = FirstRetryMs;
    qint64 retryAtMs = 0;

    // Figures, read from any thread.
    mutable std::mutex figuresMutex;
    QVector<quint64> latencyHistogram; // one bucket per millisecond, the last for "or more"
    quint64 messagesSaved = 0;
};
