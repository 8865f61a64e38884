#pragma once

#include "net/ServiceBatch.h"
#include "protocol/IdMessageReader.h"
#include "stats/FigureSink.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <mutex>
#include <string>

class FigureStream;
class QTcpSocket;

// The link to the statistics service: the program's one connection to it. It connects at
// construction and, while unconnected, tries again once per second for as long as the
// program runs. Figures reach it through the figure stream (or the send operations); the
// service answers with an id, from which the client builds the link to the series page.
// Everything runs on the GUI thread except currentId(), which any thread may call.
//
// The client is a sink of the program's figure stream, its first: it writes the events the
// service takes as lines, gathered into a batch that goes out at most once every 50 ms, or at
// the next turn of the event loop for what the service should show at once (ServiceBatch):
// the bytes and their order are those of the events, only the writes are fewer. The id the service
// sends goes into that stream, and so does every message formed through the send operations,
// whether or not the service is connected; without a stream they go to the client alone.
//
// After a reconnect (never on the first connection) the client sends again, with the usual
// messages, what the service needs to show the series whole: the names, the current stage,
// the characters and the score. When the service has announced that setups may continue
// their series (the lines "resume" and a token right after its id), the client first offers
// its previous series: "resume" and one line of the previous id, a blank and that
// connection's token.
//
// A setup with a station name tells it to the service on every connection, right after the
// connection's first id and what is sent again then, with whether the service may drive the
// setup. The service's commands for it ("names", "newSeries") come out as signals; what they
// do is the program's affair.
class RVClient : public QObject, public FigureSink
{
    Q_OBJECT

public:
    // The most the client holds unsent beyond what the system's socket holds; past it the
    // connection is given up (a service that stopped reading, or a link that died).
    static constexpr qint64 MaxBacklog = 1024 * 1024;

    // Connects to the service at `host`, `port`: the program's settings, or a test's server.
    // The link to a series is `pageBaseUrl` followed by its id. `stream`, the start-up code's,
    // hears the service's ids and the send operations' events.
    RVClient(const QString& host, quint16 port, const QString& pageBaseUrl,
             FigureStream* stream = nullptr);

    // The pause between connection attempts while unconnected: one second unless set (a
    // test's service comes back sooner than that).
    void setReconnectInterval(int msec);
    // The station this setup goes by (empty: none, and nothing is said) and whether it takes
    // the service's commands. Said from the next connection's id on.
    void setStation(const QString& station, bool remoteControl);

    void sendName(int player, const char* name);
    void sendValue(int player, const char* key, double value);
    void sendText(int player, const char* key, const char* text);
    void sendGameText(const char* key, const char* text);
    void sendGameNumber(const char* key, qint64 value);
    void sendNewRound();
    void sendReset();

    // The service's share of the stream: writes the lines of the events the service takes.
    void take(const FigureEvent& event) override;

    // The program ends: no more attempts; what is queued for the service is sent and read by
    // it, waiting up to `waitMs` in all, and the connection is closed, so that the service
    // sees a clean end rather than a link that broke.
    void close(int waitMs);

    // The last id the service sent (empty until the first): always a whole id, old or new.
    QByteArray currentId() const;
    bool isOffline() const { return offline; }
    // Bytes handed to the client that the connection has not sent yet, batched or in the
    // socket (a replay waits on them).
    qint64 unsentBytes() const;

signals:
    void signalId(const QString& link);
    // The service's commands, after this connection's id: the four names of ports 1 to 4, and
    // a new series.
    void namesCommand(const QStringList& names);
    void newSeriesCommand();

public slots:
    void connected();
    void disconnected();
    void readyRead();
    void setScores(const char* scores);

private:
    void reconnectIfIdle();
    void connectToService();
    // Hands an event to the stream, or to the client itself when it has none.
    void publish(const FigureEvent& event);
    // Adds the event's lines to the batch while a connection is open or under way (they are
    // dropped otherwise); `atOnce` sends the batch at the next turn of the event loop.
    void queue(const FigureEvent& event, bool atOnce = false);
    // The batch has grown: given up past the bound, or its write planned.
    void queued();
    void scheduleBatch();
    // Starts the batch's timer unless it runs out sooner already.
    void sendWithin(qint64 now, qint64 wait);
    // Hands the batch to the socket.
    void sendBatch();
    void dropBatchWhenUnconnected(QAbstractSocket::SocketState state);
    void takeId(const QByteArray& newId);
    // Remembers what a reconnect sends again.
    void remember(const FigureEvent& event);
    void resendSeries(const QByteArray& earlierId);
    void sendStation();

    QTcpSocket* socket;
    bool offline = true;
    // A plain string, so that every reader gets its own copy: the QByteArray handed out
    // shares no reference count with the GUI thread.
    std::string id;
    // Held only while id is copied or replaced. A std::mutex rather than a QMutex, so that
    // the ThreadSanitizer build sees the lock inside the Qt library as well.
    mutable std::mutex idMutex;

    QString host;
    quint16 port;
    QString pageBaseUrl;
    QTimer reconnectTimer; // a child, as the socket is: a test follows its checks
    IdMessageReader incoming;
    FigureStream* stream;

    ServiceBatch batch;
    QElapsedTimer clock; // the batch's time
    // Owned outright rather than a child: the reconnect timer stays the client's one child
    // timer.
    QTimer batchTimer;
    qint64 batchDue = 0; // when batchTimer fires, by clock

    // What the service is told again after a reconnect; empty texts are not sent.
    QByteArray names[4];
    QByteArray characters[4];
    QByteArray stage;
    QByteArray scores;
    bool idOnThisConnection = false; // the service's first id on this connection came
    QByteArray previousId;           // the id of the last connection that had one
    QByteArray previousToken;        // that connection's token, empty when none announced
    QByteArray station;              // UTF-8, empty when none
    bool remoteControl = false;
};
