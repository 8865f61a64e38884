// The statistics service's intake: the setups' connections, their messages and their series.
#pragma once

#include "protocol/MessageParser.h"
#include "statsd/intake/ResumeHandshake.h"
#include "statsd/intake/SeriesState.h"
#include "statsd/storage/SeriesWriter.h"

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
#include <functional>
#include <memory>

class QIODevice;
class SeriesWriter;
class QTcpSocket;

// The statistics service. Every connection gets a fresh id right after it is accepted, has
// its byte stream framed into messages, and keeps its own series state. Each message and each
// event is written to the log as one JSON object on one line, flushed at once, so that a
// script can follow the log while the service runs. With a database, every accepted message
// also reaches it: the newest state of the changed series goes to the writer thread every
// 300 ms and is written there in one transaction, so that reading the sockets never waits
// for the database. A setup that comes back continues its series through the resume
// handshake.
class StatsService : public QObject, private ResumeHandshake::Host
{
    Q_OBJECT

public:
    // Series of closed connections kept for their page; older ones are forgotten.
    static constexpr int MaxClosedSeries = 100;

    // How often changed series are written, unless set otherwise: a killed service loses at
    // most this much, and a late timer or a slow write adds to it; half a second is the most
    // a venue may lose.
    static constexpr int SaveIntervalMs = 300;
    // How often the open series are marked as heard of: the service's heartbeat.
    static constexpr int AliveIntervalMs = 3000;
    // How often the writer's answers (a setup's offer looked up) and reports are taken.
    static constexpr int WriterPollMs = 50;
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

    // How often the changed series are handed to the writer (SaveIntervalMs by default).
    void setSaveInterval(int ms) { saveTimer.setInterval(ms); }

    // The database that keeps every series (see DatabaseConnection::open); none by default (memory
    // only). Opened on the writer's thread; false, with the reason in databaseError(), when
    // it cannot be.
    bool setDatabase(const QString& location);
    QString databaseError() const;
    // "sqlite" or "postgresql"; empty without a database.
    QString databaseKind() const;
    // PostgreSQL: `changed` gets, on the writer's thread, the ids every other service sharing
    // the database wrote, after each commit (this one's come with saved()). False where the
    // database has no notifications.
    bool listenForChanges(std::function<void(const QByteArrayList&)> changed);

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

    // Counts of messages taken and written, and the delay from a message's arrival to the
    // commit that stored it (milliseconds: p50, p99, max).
    QJsonObject metrics() const;

    // Before the service ends: marks the series of the open connections closed and writes,
    // trying again for up to `patienceMs` while the database cannot be reached. What could
    // not be written is logged ({"event":"error","error":"not written",...}) and returned.
    bool saveAndClose(int patienceMs = 5000);
    // What was not written when saveAndClose() gave up: the series and their messages.
    QByteArrayList unsavedSeries() const { return unsaved; }
    quint64 unsavedMessages() const { return unsavedCount; }

signals:
    // The ids of series whose changes reached the database; emitted on the writer's thread.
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
        bool lookingUp = false;  // its offer is being looked up: reading waits
        quint64 serial = 0;      // tells this connection from a later one at the same address
    };

    // What the writer has not been handed yet of a series.
    struct Pending
    {
        bool open = true;
        bool rewrite = false; // games were added or cleared since the last hand-off
        qint64 activityMs = 0;
        QString peer; // of a connection that is gone: where its station's setup was
    };

    void accept();
    void readFrom(QTcpSocket* socket);
    void drop(QTcpSocket* socket, const QString& error, const QByteArray& line);
    void forget(QTcpSocket* socket);
    // Closes a connection beyond the bounds; true when it was refused.
    bool refuse(QTcpSocket* socket);
    // Takes the writer's answers and what the log should say of it.
    void collect();
    // The connection of a ticket (its serial), or null when it is gone.
    QTcpSocket* socketOf(quint64 ticket) const;
    // Hands the pending changes to the writer.
    void handOff();
    static QByteArray randomText(int length);
    QByteArray freshId() const;

    // What the resume handshake asks of the service.
    bool holdsSeries(const QByteArray& id) const override;
    const SeriesState* keptSeries(const QByteArray& id) const override;
    void continueSeries(quint64 ticket, const QByteArray& earlier,
                        const SeriesState& state) override;
    void keepSeries(quint64 ticket) override;
    void log(const QJsonObject& entry) override;

    // A Reset ended the connection's series, which had games: it is kept, finished, and the
    // connection goes on with a new series under a new id, which the setup is told.
    void startNextSeries(QTcpSocket* socket);
    // A series no connection holds any more stays for its page, among MaxClosedSeries.
    void keepClosed(const QByteArray& id);

public:
    // Writes one entry of what happened elsewhere in the service (the pages' merges).
    void logEvent(const QJsonObject& entry) { log(entry); }

private:
    // Notes `messages` accepted changes of a series that arrived now (one read's worth).
    void changed(const QByteArray& id, bool rewrite, int messages);
    void markAlive();

    std::unique_ptr<SeriesWriter> writer;
    QTimer saveTimer;
    QTimer aliveTimer;
    QTimer writerTimer;
    QHash<QByteArray, Pending> pending;
    QHash<QByteArray, qint64> lastActivity; // per open series: time of its last message
    bool quietLog = false;
    // Messages waiting for the next hand-off: those of one read share their arrival time.
    QVector<SeriesWriter::Arrival> arrivals;
    quint64 arrivalsWaiting = 0; // their messages
    quint64 messagesTaken = 0;
    quint64 nextSerial = 0;
    QByteArrayList unsaved;
    quint64 unsavedCount = 0;

    QString ownId;
    QIODevice* logDevice;
    QTcpServer server;
    QHash<QTcpSocket*, Connection> connections;
    ResumeHandshake handshake{this};
    QHash<QString, int> connectionsPerPeer;
    int maxConnections = DefaultMaxConnections;
    int maxConnectionsPerPeer = DefaultMaxConnectionsPerPeer;
    QMap<QByteArray, SeriesState> seriesById;
    QByteArrayList closedSeries; // oldest first
};
