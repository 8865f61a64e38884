#pragma once

#include "MessageParser.h"
#include "SeriesState.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <QVector>

class QIODevice;
class SeriesStore;
class QTcpSocket;

// The stand-in statistics service. Every connection gets a fresh id right after it is
// accepted, has its byte stream framed into messages, and keeps its own series state. Each
// message and each event is written to the log as one JSON object on one line, flushed at
// once, so that a script can follow the log while the service runs. With a store, every
// accepted message also reaches the database: changed series are written together every
// 300 ms, in one transaction.
class StatsService : public QObject
{
    Q_OBJECT

public:
    // Series of closed connections kept for their page; older ones are forgotten.
    static constexpr int MaxClosedSeries = 100;

    // How often changed series are written: a killed service loses at most this much, and
    // a late timer or a slow write adds to it; half a second is the most a venue may lose.
    static constexpr int SaveIntervalMs = 300;
    // How often the open series are marked as heard of: the service's heartbeat.
    static constexpr int AliveIntervalMs = 3000;
    // Connections taken at once, in all and from one address, unless set otherwise: each
    // series may hold about a megabyte. Behind a load balancer every setup comes from its
    // address, so a venue raises the second bound to the first.
    static constexpr int DefaultMaxConnections = 128;
    static constexpr int DefaultMaxConnectionsPerPeer = 8;

    explicit StatsService(QIODevice* log, QObject* parent = nullptr);
    ~StatsService() override;

    // This process's id among the services sharing a database: in its log and its metrics.
    QString serviceId() const { return ownId; }

    // Leaves accepted messages out of the log (refused ones, errors and connections stay):
    // a venue's service takes thousands of messages a second.
    void setQuiet(bool quiet) { quietLog = quiet; }

    // Connections beyond these bounds are closed at once, without an id.
    void setConnectionLimits(int total, int perPeer);

    // The database that keeps every series; none by default (memory only). Not owned.
    void setStore(SeriesStore* store);
    SeriesStore* store() const { return seriesStore; }

    // Starts listening without logging yet, so that the caller can add to the first line.
    bool bind(const QHostAddress& address, quint16 port);
    // Logs {"event":"listening","address":...,"port":...} and `extra`'s fields.
    void announce(const QJsonObject& extra = QJsonObject());
    // bind() and announce() in one.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return server.errorString(); }
    quint16 port() const { return server.serverPort(); }

    // The series of a connection, open or recently closed; null for an unknown id.
    const SeriesState* series(const QByteArray& id) const;

    // Writes the changed series now; false when the database refused (they stay pending).
    bool save();
    // Counts of messages taken and written, and the delay from a message's arrival to the
    // commit that stored it (milliseconds: p50, p99, max).
    QJsonObject metrics() const;

    // Before the service ends: marks the series of the open connections closed and writes,
    // trying again for up to `patienceMs` while the database cannot be reached. What could
    // not be written is logged ({"event":"error","error":"not written",...}) and returned.
    bool saveAndClose(int patienceMs = 5000);
    // What is not written yet: the series with changes waiting, and their messages.
    QByteArrayList unsavedSeries() const { return pending.keys(); }
    quint64 unsavedMessages() const { return quint64(arrivalsWaiting); }

signals:
    // The ids of series whose changes reached the database.
    void saved(const QByteArrayList& ids);

private:
    struct Connection
    {
        QByteArray id;
        MessageParser parser;
        Message message; // reused from read to read
        QString peer;    // address only, for the per-address bound
        bool closing = false;
        bool hasContent = false; // a message was taken: the series is worth storing
        bool resumed = false;    // took over an earlier series: no second offer
    };

    // What the database does not have yet of a series.
    struct Pending
    {
        bool open = true;
        bool rewrite = false; // games were added or cleared since the last write
        qint64 activityMs = 0;
        int savedSamples = 0; // samples of the current game already written
    };

    void accept();
    void readFrom(QTcpSocket* socket);
    void drop(QTcpSocket* socket, const QString& error, const QByteArray& line);
    void forget(QTcpSocket* socket);
    // Closes a connection beyond the bounds; true when it was refused.
    bool refuse(QTcpSocket* socket);
    // A setup's offer ("resume", then its earlier id and that connection's token): the
    // connection continues that series when the token is the series' own, from memory or
    // from the database. Returns why not, or an empty string.
    QString resume(QTcpSocket* socket, Connection& connection, const QByteArray& offer);
    static QByteArray randomText(int length);
    QByteArray freshId() const;
    void log(const QJsonObject& entry);
    // Notes `messages` accepted changes of a series that arrived now (one read's worth).
    void changed(const QByteArray& id, bool rewrite, int messages);
    void markAlive();

    SeriesStore* seriesStore = nullptr;
    QTimer saveTimer;
    QTimer aliveTimer;
    QHash<QByteArray, Pending> pending;
    QHash<QByteArray, int> savedSamples;    // per open series: samples of its current game written
    QHash<QByteArray, qint64> lastActivity; // per open series: time of its last message
    bool storeFailing = false;
    // After a failed write the connection is opened again, first after FirstRetryMs, then
    // twice as late each time up to MaxRetryMs; every change stays pending meanwhile.
    static constexpr int FirstRetryMs = 250;
    static constexpr int MaxRetryMs = 8000;
    int retryMs = FirstRetryMs;
    qint64 retryAtMs = 0; // on `clock`
    bool quietLog = false;
    QElapsedTimer clock;
    // Messages waiting for the next write: those of one read share their arrival time.
    struct Arrival
    {
        qint64 clockMs = 0;
        int messages = 0;
    };
    QVector<Arrival> arrivals;
    int arrivalsWaiting = 0;           // their messages
    QVector<quint64> latencyHistogram; // one bucket per millisecond, the last for "or more"
    quint64 messagesTaken = 0;
    quint64 messagesSaved = 0;

    QString ownId;
    QIODevice* logDevice;
    QTcpServer server;
    QHash<QTcpSocket*, Connection> connections;
    // Per series: the token its setup may offer to continue it (that of its last connection).
    QHash<QByteArray, QByteArray> tokens;
    QHash<QString, int> connectionsPerPeer;
    int maxConnections = DefaultMaxConnections;
    int maxConnectionsPerPeer = DefaultMaxConnectionsPerPeer;
    QMap<QByteArray, SeriesState> seriesById;
    QByteArrayList closedSeries; // oldest first
};
